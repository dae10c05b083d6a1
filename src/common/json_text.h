#pragma once
// Exact JSON text as the system writes it: compact `{"a": 1, "b": [1, 2]}` (", " and ": "),
// file form with indentation 2, keys in insertion order, non-ASCII raw (or \uXXXX with
// ensure_ascii), floats spelled as Python's repr. NaN and infinities cannot be encoded
// (JsonEncodeError), nor values nested past 1000 levels. Invalid UTF-8 is written as U+FFFD.
#include <stdexcept>
#include <string>

#include "common/py_value.h"

namespace qv {

class JsonEncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct JsonTextOptions {
  bool ensure_ascii = false;
};

std::string json_text(const json& v, JsonTextOptions opts = {});
// Indent 2, `newline` between lines (the settings file uses "\r\n"); no trailing newline.
std::string json_file_text(const json& v, const std::string& newline = "\n", JsonTextOptions opts = {});

}  // namespace qv
