#include "common/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

#include <stdexcept>

#include "common/utf8.h"

namespace qv {

namespace {

using CodePoints = std::u32string;

bool in_set(char32_t cp, std::u32string_view set) { return set.find(cp) != std::u32string_view::npos; }

// End of the last code point from `first` on that `drop` keeps, read from the front.
template <typename Drop>
size_t kept_end_forward(std::string_view text, size_t first, Drop drop) {
  size_t last = first;
  for (size_t pos = first; pos < text.size();) {
    if (!drop(utf8_next(text, pos))) last = pos;
  }
  return last;
}

// The same end read from the back: a byte that is no continuation byte always starts a decoded
// unit, so a unit from there that ends exactly at `end` is the front decode's last one too; any
// other tail is read from the front.
template <typename Drop>
size_t kept_end(std::string_view text, size_t first, Drop drop) {
  size_t end = text.size();
  while (end > first) {
    size_t start = end - 1;
    while (start > first && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    const char32_t cp = utf8_next(text, pos);
    if (pos != end) return kept_end_forward(text, first, drop);
    if (!drop(cp)) return end;
    end = start;
  }
  return end;
}

// The kept code points are sliced from the text itself; a slice is re-encoded only when it
// holds an invalid sequence (read as U+FFFD, as a decode would).
template <typename Drop>
std::string strip_impl(std::string_view text, bool left, bool right, Drop drop) {
  size_t first = 0;
  while (left && first < text.size()) {
    size_t pos = first;
    if (!drop(utf8_next(text, pos))) break;
    first = pos;
  }
  const size_t last = right ? kept_end(text, first, drop) : text.size();
  return utf8_sanitize(text.substr(first, last - first));
}

std::string strip_spaces(std::string_view text, bool left, bool right) {
  return strip_impl(text, left, right, [](char32_t cp) { return py_is_space(cp); });
}

std::string strip_chars(std::string_view text, std::string_view chars, bool left, bool right) {
  const CodePoints set = utf8_to_utf32(chars);
  return strip_impl(text, left, right, [&](char32_t cp) { return in_set(cp, set); });
}

enum class CaseOp { Lower, Upper, Fold };

bool all_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ASCII maps to ASCII one for one under every full mapping, with no context.
std::string map_ascii_case(std::string_view text, CaseOp op) {
  std::string out(text);
  for (char& c : out) {
    if (op == CaseOp::Upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// Full mappings can grow the text (ß -> SS, İ -> i + U+0307); invalid bytes read as U+FFFD.
std::string map_case(std::string_view text, CaseOp op) {
  if (all_ascii(text)) return map_ascii_case(text, op);
  const std::string valid = utf8_sanitize(text);
  std::string out;
  out.reserve(valid.size() + valid.size() / 2 + 8);
  icu::StringByteSink<std::string> sink(&out);
  const icu::StringPiece src(valid.data(), static_cast<int32_t>(valid.size()));
  UErrorCode err = U_ZERO_ERROR;
  // "" is the root locale: no Turkish or Lithuanian tailoring whatever the process locale is.
  switch (op) {
    case CaseOp::Lower: icu::CaseMap::utf8ToLower("", 0, src, sink, nullptr, err); break;
    case CaseOp::Upper: icu::CaseMap::utf8ToUpper("", 0, src, sink, nullptr, err); break;
    case CaseOp::Fold: icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, src, sink, nullptr, err); break;
  }
  if (U_FAILURE(err)) throw std::runtime_error("ICU case mapping failed");
  return out;
}

}  // namespace

bool detail::py_is_space_wide(char32_t cp) {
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

bool detail::py_is_word_char_wide(char32_t cp) {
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
  constexpr size_t kNone = std::string_view::npos;
  size_t piece_start = kNone;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    if (py_is_space(utf8_next(text, pos))) {
      if (piece_start != kNone) pieces.push_back(utf8_sanitize(text.substr(piece_start, start - piece_start)));
      piece_start = kNone;
    } else if (piece_start == kNone) {
      piece_start = start;
    }
  }
  if (piece_start != kNone) pieces.push_back(utf8_sanitize(text.substr(piece_start)));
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
