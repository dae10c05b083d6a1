#include "common/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <stdexcept>

#include "common/utf8.h"

namespace qv {

namespace {

using CodePoints = std::u32string;

bool in_set(char32_t cp, std::u32string_view set) { return set.find(cp) != std::u32string_view::npos; }

// Bounds [first, last) of `cps` once the code points matching `drop` are removed from the chosen ends.
template <typename Drop>
std::string strip_impl(std::string_view text, bool left, bool right, Drop drop) {
  const CodePoints cps = utf8_to_utf32(text);
  size_t first = 0, last = cps.size();
  if (left)
    while (first < last && drop(cps[first])) ++first;
  if (right)
    while (last > first && drop(cps[last - 1])) --last;
  return utf32_to_utf8(std::u32string_view(cps).substr(first, last - first));
}

std::string strip_spaces(std::string_view text, bool left, bool right) {
  return strip_impl(text, left, right, py_is_space);
}

std::string strip_chars(std::string_view text, std::string_view chars, bool left, bool right) {
  const CodePoints set = utf8_to_utf32(chars);
  return strip_impl(text, left, right, [&](char32_t cp) { return in_set(cp, set); });
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = utf8_next(text, pos);
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(cp)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
    }
  }
  return out;
}

std::string from_utf16(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    UChar32 cp;
    U16_NEXT(text.data(), i, text.size(), cp);
    append_utf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

enum class CaseOp { Lower, Upper, Fold };

// Full mappings can grow the text (ß -> SS, İ -> i + U+0307), so ICU is asked again with the
// capacity it reports when the first guess is short.
std::string map_case(std::string_view text, CaseOp op) {
  const std::u16string src = to_utf16(text);
  if (src.empty()) return {};
  std::u16string dest(src.size() + src.size() / 2 + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const auto* in = reinterpret_cast<const UChar*>(src.data());
    auto* out = reinterpret_cast<UChar*>(dest.data());
    const auto in_len = static_cast<int32_t>(src.size());
    const auto cap = static_cast<int32_t>(dest.size());
    int32_t len = 0;
    // "" is the root locale: no Turkish or Lithuanian tailoring whatever the process locale is.
    switch (op) {
      case CaseOp::Lower: len = u_strToLower(out, cap, in, in_len, "", &err); break;
      case CaseOp::Upper: len = u_strToUpper(out, cap, in, in_len, "", &err); break;
      case CaseOp::Fold: len = u_strFoldCase(out, cap, in, in_len, U_FOLD_CASE_DEFAULT, &err); break;
    }
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      dest.assign(static_cast<size_t>(len), u'\0');
      continue;
    }
    if (U_FAILURE(err)) throw std::runtime_error("ICU case mapping failed");
    dest.resize(static_cast<size_t>(len));
    return from_utf16(dest);
  }
  throw std::runtime_error("ICU case mapping failed");
}

}  // namespace

bool py_is_space(char32_t cp) {
  switch (cp) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x001C: case 0x001D: case 0x001E: case 0x001F:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

bool py_is_word_char(char32_t cp) {
  if (cp == U'_') return true;
  if (cp < 0x80) return (cp >= U'0' && cp <= U'9') || (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
  if (cp > 0x10FFFF) return false;
  const auto c = static_cast<UChar32>(cp);
  if ((U_GET_GC_MASK(c) & U_GC_L_MASK) != 0) return true;
  return u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
}

bool py_is_alpha(char32_t cp) {
  if (cp < 0x80) return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
  if (cp > 0x10FFFF) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_L_MASK) != 0;
}

std::string py_strip(std::string_view text) { return strip_spaces(text, true, true); }
std::string py_strip(std::string_view text, std::string_view chars) { return strip_chars(text, chars, true, true); }
std::string py_lstrip(std::string_view text) { return strip_spaces(text, true, false); }
std::string py_lstrip(std::string_view text, std::string_view chars) { return strip_chars(text, chars, true, false); }
std::string py_rstrip(std::string_view text) { return strip_spaces(text, false, true); }
std::string py_rstrip(std::string_view text, std::string_view chars) { return strip_chars(text, chars, false, true); }

std::vector<std::string> py_split(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  bool in_piece = false;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = utf8_next(text, pos);
    if (py_is_space(cp)) {
      if (in_piece) pieces.push_back(std::move(current));
      current.clear();
      in_piece = false;
    } else {
      append_utf8(current, cp);
      in_piece = true;
    }
  }
  if (in_piece) pieces.push_back(std::move(current));
  return pieces;
}

std::vector<std::string> py_split(std::string_view text, std::string_view sep, int maxsplit) {
  if (sep.empty()) throw std::invalid_argument("empty separator");
  // Valid UTF-8 is self-synchronising, so a byte search only finds whole code points.
  const std::string hay = utf8_sanitize(text);
  const std::string needle = utf8_sanitize(sep);
  std::vector<std::string> pieces;
  size_t start = 0;
  for (int splits = 0; maxsplit < 0 || splits < maxsplit; ++splits) {
    const size_t at = hay.find(needle, start);
    if (at == std::string::npos) break;
    pieces.push_back(hay.substr(start, at - start));
    start = at + needle.size();
  }
  pieces.push_back(hay.substr(start));
  return pieces;
}

std::string py_lower(std::string_view text) { return map_case(text, CaseOp::Lower); }
std::string py_upper(std::string_view text) { return map_case(text, CaseOp::Upper); }
std::string py_casefold(std::string_view text) { return map_case(text, CaseOp::Fold); }

}  // namespace qv
