/*
 * Turns JSON values into truth values, numbers and text by Python's rules, and rounds doubles the
 * same way. Conversions branch on the JSON type and pass strings to strict scanners. Containers go
 * from py_text into append_repr, which recurses and hands numbers, booleans and null back to
 * py_text. py_round works on decimal digits in text and reads them back through strtod_c, as the
 * float scanner does. A failed conversion gives nullopt, while binary values in py_text, too deep
 * nesting and rounding overflow throw.
 */
#include "common/py_value.h"

#include <unicode/uchar.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <stdexcept>

#include "common/unicode.h"
#include "common/utf8.h"

namespace qv {

namespace {

// The process locale may use a decimal comma (GTK sets it from the environment), so every
// number is read in the "C" locale.
locale_t c_locale() {
  // Created once on first use and kept for the life of the process; the static's initialization is
  // thread-safe.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

double strtod_c(const std::string& text, char** end) {
  return strtod_l(text.c_str(), end, c_locale());
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is lowered, so `b` must already be in lower case.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Skips an optional "+" or "-" at `i`; true for "-".
bool take_sign(std::string_view s, size_t& i) {
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) return s[i++] == '-';
  return false;
}

// Python's float() grammar, ASCII digits only, without underscores:
// [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits]  or  [sign] inf|infinity|nan.
std::optional<double> parse_float_text(const std::string& raw) {
  const std::string s = py_strip(raw);
  size_t i = 0;
  const bool negative = take_sign(s, i);
  const std::string_view rest = std::string_view(s).substr(i);
  // The word must be all that follows the sign. "infinit" falls through to the digit scan and
  // fails there with no mantissa digits.
  if (iequals_ascii(rest, "inf") || iequals_ascii(rest, "infinity")) {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (iequals_ascii(rest, "nan")) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }
  size_t mantissa_digits = 0;
  while (i < s.size() && ascii_digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && ascii_digit(s[i])) ++i, ++mantissa_digits;
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, while "", "+" and "." stop
  // here.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && ascii_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // The whole text must be used up by the scan. strtod alone would take hexadecimal or ignore
  // trailing characters, so it only runs on text this grammar has accepted.
  if (i != s.size()) return std::nullopt;
  // Overflow gives ±inf and underflow ±0, as Python's float() does.
  char* end = nullptr;
  const double value = strtod_c(s, &end);
  return value;
}

std::optional<int64_t> parse_int_text(const std::string& raw) {
  const std::string s = py_strip(raw);
  size_t i = 0;
  const bool negative = take_sign(s, i);
  // Empty text and a lone sign have no digits; without this test they would come out as 0.
  if (i == s.size()) return std::nullopt;
  // Accumulate the magnitude as unsigned so that INT64_MIN itself is accepted.
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < s.size(); ++i) {
    if (!ascii_digit(s[i])) return std::nullopt;
    const unsigned d = static_cast<unsigned>(s[i] - '0');
    // Tests magnitude * 10 + d <= limit without computing a product that could overflow. With the
    // positive limit and magnitude 922337203685477580, a next digit of 7 passes and 8 is refused,
    // since (limit - 8) / 10 is 922337203685477579.
    if (magnitude > (limit - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
  }
  // A magnitude of 2^63 does not fit in int64_t before negation, so the minimum is returned
  // directly.
  if (negative) return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                        : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// Python's str.isprintable() per code point: everything but Cc, Cf, Cs, Co, Cn, Zl, Zp and
// Zs other than the space.
bool py_printable(char32_t cp) {
  // The plain space is itself a space separator, so it has to be accepted before the switch
  // rejects that category.
  if (cp == U' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// Writes exactly `digits` hex digits, highest first and zero-padded: 7 with two digits gives "07".
void append_hex(std::string& out, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

// repr() of a text: single quotes unless the text holds ' and no ".
void append_str_repr(std::string& out, std::string_view text) {
  const std::u32string cps = utf8_to_utf32(text);
  bool has_single = false, has_double = false;
  for (char32_t cp : cps) {
    has_single = has_single || cp == U'\'';
    has_double = has_double || cp == U'"';
  }
  // With both kinds of quote present the single quote wins, and the loop below escapes the inner
  // ones.
  const char32_t quote = has_single && !has_double ? U'"' : U'\'';
  out.push_back(static_cast<char>(quote));
  for (char32_t cp : cps) {
    if (cp == quote || cp == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == U'\t') {
      out += "\\t";
    } else if (cp == U'\n') {
      out += "\\n";
    } else if (cp == U'\r') {
      out += "\\r";
    } else if (cp < 0x20 || cp == 0x7F) {
      out += "\\x";
      append_hex(out, cp, 2);
    } else if (cp < 0x7F || py_printable(cp)) {
      append_utf8(out, cp);
    } else if (cp < 0x100) {
      out += "\\x";
      append_hex(out, cp, 2);
    } else if (cp < 0x10000) {
      out += "\\u";
      append_hex(out, cp, 4);
    } else {
      out += "\\U";
      append_hex(out, cp, 8);
    }
  }
  out.push_back(static_cast<char>(quote));
}

// Python's repr() refuses nesting past its recursion limit; so do we, rather than overflow
// the stack on a hostile value.
constexpr int kMaxReprDepth = 1000;

// Appends to one shared string while recursing. The outermost value has depth 0, so depth 1000 is
// still written and 1001 throws, possibly leaving partial text in `out`.
void append_repr(std::string& out, const json& v, int depth) {
  if (depth > kMaxReprDepth) throw std::invalid_argument("value nested too deeply");
  switch (v.type()) {
    case json::value_t::string:
      append_str_repr(out, v.get_ref<const std::string&>());
      return;
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        append_repr(out, item, depth + 1);
      }
      out.push_back(']');
      return;
    }
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ", ";
        first = false;
        append_str_repr(out, key);
        out += ": ";
        append_repr(out, item, depth + 1);
      }
      out.push_back('}');
      return;
    }
    default:
      // Scalars return to py_text, which does not call back here for them; a nested binary value
      // throws there.
      out += py_text(v);
      return;
  }
}

}  // namespace

bool py_truthy(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return false;
    case json::value_t::boolean:
      return v.get<bool>();
    case json::value_t::number_integer:
      return v.get<int64_t>() != 0;
    case json::value_t::number_unsigned:
      return v.get<uint64_t>() != 0;
    case json::value_t::number_float:
      return v.get<double>() != 0.0;  // NaN compares unequal: true, as in Python
    case json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case json::value_t::binary:
      return !v.get_binary().empty();
    case json::value_t::array:
    case json::value_t::object:
      return !v.empty();
  }
  return false;
}

std::optional<double> py_float(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean:
      return v.get<bool>() ? 1.0 : 0.0;
    case json::value_t::number_integer:
      // Integers beyond 2^53 in magnitude may not be exact as a double and are then rounded.
      return static_cast<double>(v.get<int64_t>());
    case json::value_t::number_unsigned:
      return static_cast<double>(v.get<uint64_t>());
    case json::value_t::number_float:
      return v.get<double>();
    case json::value_t::string:
      return parse_float_text(v.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::optional<int64_t> py_int(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case json::value_t::number_integer:
      return v.get<int64_t>();
    case json::value_t::number_unsigned: {
      const uint64_t u = v.get<uint64_t>();
      // Refused here, since the cast below would turn larger values negative.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    case json::value_t::number_float: {
      const double x = v.get<double>();
      if (!std::isfinite(x)) return std::nullopt;
      // Cutting toward zero makes -2.7 into -2 and 2.7 into 2.
      const double t = std::trunc(x);
      // [-2^63, 2^63) is exactly the range that converts without overflow.
      if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
      return static_cast<int64_t>(t);
    }
    case json::value_t::string:
      return parse_int_text(v.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::string py_float_repr(double x) {
  // NaN and infinities must leave first: their text has no exponent for the layout code below to
  // find.
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Shortest round-trip digits, then Python's layout of them.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  size_t i = 0;
  if (sci[i] == '-') {
    out.push_back('-');
    ++i;
  }
  const size_t e_pos = sci.find('e');
  std::string digits;
  // Collects the significant digits without the point, so "1.25e+01" becomes "125" with exponent
  // 1.
  for (size_t k = i; k < e_pos; ++k) {
    if (sci[k] != '.') digits.push_back(sci[k]);
  }
  int exp = 0;
  // from_chars does not accept a leading plus, so it is stepped over; a minus is left for it to
  // read.
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  const int ndigits = static_cast<int>(digits.size());
  // Exponent form: 1e16 becomes "1e+16" and 0.000015 becomes "1.5e-05", with the exponent padded
  // to two digits.
  if (exp < -4 || exp >= 16) {
    out.push_back(digits[0]);
    if (ndigits > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    const int mag = exp < 0 ? -exp : exp;
    if (mag < 10) out.push_back('0');
    out += std::to_string(mag);
    return out;
  }
  const int decpt = exp + 1;  // digits before the decimal point
  if (decpt <= 0) {
    // For 0.00015 the digits are "15" and decpt is -3, so three zeros follow the point.
    out += "0.";
    out.append(static_cast<size_t>(-decpt), '0');
    out += digits;
  } else if (decpt >= ndigits) {
    // For 1500 the digits are "15" and decpt is 4, so two zeros fill up to the point. Negative
    // zero also comes this way and gives "-0.0".
    out += digits;
    out.append(static_cast<size_t>(decpt - ndigits), '0');
    out += ".0";
  } else {
    // For 12.5 the digits are "125" and decpt is 2, which splits them into "12" and "5".
    out.append(digits, 0, static_cast<size_t>(decpt));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(decpt), std::string::npos);
  }
  return out;
}

// A string on its own comes back unquoted, but inside a list or map it is quoted and escaped: "a"
// gives a, ["a"] gives ['a'].
std::string py_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return "None";
    case json::value_t::boolean:
      return v.get<bool>() ? "True" : "False";
    case json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case json::value_t::number_float:
      return py_float_repr(v.get<double>());
    case json::value_t::string:
      return v.get<std::string>();
    case json::value_t::array:
    case json::value_t::object: {
      std::string out;
      append_repr(out, v, 0);
      return out;
    }
    case json::value_t::binary:
      break;
  }
  throw std::invalid_argument("py_text: binary values have no text form");
}

// Rounds in decimal text and parses that back, since scaling by a power of ten would add its own
// error. With two digits, 2.675 gives 2.67 because the stored double lies just below the tie, and
// 0.125, an exact tie, gives 0.12.
double py_round(double x, int ndigits) {
  // Python's limits: past them the result is x itself, or a zero of x's sign.
  constexpr int kMaxDigits = 323;
  constexpr int kMinDigits = -308;
  if (!std::isfinite(x) || ndigits > kMaxDigits) return x;
  // Multiplying instead of returning 0.0 keeps the sign of x.
  if (ndigits < kMinDigits) return 0.0 * x;

  std::string text;
  if (ndigits >= 0) {
    // printf-style fixed notation rounds the exact binary value, ties to even.
    char buf[720];
    // The longest result is a sign, 309 integer digits, a point and 323 decimals, which fits in
    // the buffer.
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, ndigits);
    text.assign(buf, res.ptr);
  } else {
    // Rounding to 10^k: the integer part's exact digits, with the fraction as a sticky bit.
    double int_part = 0.0;
    // The sign is set aside here and put back when the text is assembled.
    const bool fraction = std::modf(std::fabs(x), &int_part) != 0.0;
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, int_part, std::chars_format::fixed, 0);
    std::string digits(buf, res.ptr);
    const size_t k = static_cast<size_t>(-ndigits);
    std::string kept, dropped;
    if (digits.size() > k) {
      kept = digits.substr(0, digits.size() - k);
      dropped = digits.substr(digits.size() - k);
    } else {
      // With no digit left to keep, the dropped part is padded to k digits so that its first digit
      // still weighs half of 10^k: for k = 2, 7 becomes "07" and goes to 0, while 60 goes to 100.
      kept = "0";
      dropped = std::string(k - digits.size(), '0') + digits;
    }
    // Compare the dropped part with one half of 10^k.
    int cmp = dropped[0] > '5' ? 1 : dropped[0] < '5' ? -1 : 0;
    if (cmp == 0) {
      const bool rest_nonzero = dropped.find_first_not_of('0', 1) != std::string::npos;
      // A lone leading 5 is a tie only if nothing nonzero follows, in the digits or the fraction:
      // to hundreds, 250 is a tie but 250.5 is above it.
      cmp = rest_nonzero || fraction ? 1 : 0;
    }
    // On a tie the last kept digit decides: to hundreds, 250 gives 200 and 350 gives 400.
    const bool odd = (kept.back() - '0') % 2 == 1;
    if (cmp > 0 || (cmp == 0 && odd)) {
      // Adds one with carry: trailing nines turn to zeros, and if all were nines a 1 goes in
      // front, so "99" becomes "100".
      size_t pos = kept.size();
      while (pos > 0 && kept[pos - 1] == '9') kept[--pos] = '0';
      if (pos == 0) {
        kept.insert(kept.begin(), '1');
      } else {
        ++kept[pos - 1];
      }
    }
    // signbit also sees negative zero, and a negative value rounded away comes back as -0.0.
    text = (std::signbit(x) ? "-" : "") + kept + std::string(k, '0');
  }
  // strtod sets errno on a range error but does not clear it on success, so an old value must be
  // wiped first.
  errno = 0;
  char* end = nullptr;
  const double rounded = strtod_c(text, &end);
  // ERANGE can also report underflow, which gives a tiny result; the size test leaves only
  // overflow. Rounding 1.7e308 with ndigits -308 asks for 2e308 and throws.
  if (errno == ERANGE && std::fabs(rounded) >= 1.0) {
    throw std::overflow_error("rounded value too large to represent");
  }
  return rounded;
}

double py_round_int(double x) {
  // The default rounding mode rounds exact halves to even.
  return std::nearbyint(x);
}

}  // namespace qv
