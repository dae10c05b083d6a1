#pragma once
// Python value semantics over JSON values: truthiness, float()/int() conversion of settings
// and server values, str() spelling, and round() (half-even on the exact binary value).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

using json = nlohmann::ordered_json;

// bool(v): null, false, 0, 0.0, "", [] and {} are false; everything else (NaN, "0", "false") true.
bool py_truthy(const json& v);
// float(v): numbers, bools, and Python-stripped text holding a signed decimal literal or
// inf/infinity/nan in any case. Anything else: nullopt.
std::optional<double> py_float(const json& v);
// int(v): bools, floats cut toward zero (NaN, inf, overflow fail), Python-stripped text of an
// optional sign and ASCII digits. Anything else: nullopt.
std::optional<int64_t> py_int(const json& v);
// str(v): "True", "None", floats as repr, texts as they are, lists and maps in Python repr
// (nesting past 1000 levels: std::invalid_argument, as Python's recursion limit refuses it).
std::string py_text(const json& v);
// repr() of a float: shortest round trip, ".0" on integral values, exponent below 1e-4 or from 1e16.
std::string py_float_repr(double x);

// round(x, ndigits): half-even on the exact binary value. Never std::round. Negative ndigits
// round to tens, hundreds...; NaN and infinities come back unchanged; a result past the double
// range throws std::overflow_error, as Python's OverflowError.
double py_round(double x, int ndigits);
// round(x) to an integer value (half-even).
double py_round_int(double x);

}  // namespace qv
