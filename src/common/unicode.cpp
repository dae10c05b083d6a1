#include "common/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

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

// Where the kept code points start and end.
template <typename Drop>
std::pair<size_t, size_t> strip_bounds(std::string_view text, bool left, bool right, Drop drop) {
  size_t first = 0;
  while (left && first < text.size()) {
    size_t pos = first;
    if (!drop(utf8_next(text, pos))) break;
    first = pos;
  }
  return {first, right ? kept_end(text, first, drop) : text.size()};
}

// The kept code points are sliced from the text itself; a slice is re-encoded only when it
// holds an invalid sequence (read as U+FFFD, as a decode would).
template <typename Drop>
std::string strip_impl(std::string_view text, bool left, bool right, Drop drop) {
  const auto [first, last] = strip_bounds(text, left, right, drop);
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

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kTops = 0x8080808080808080ull;

// The top bit of the lowest zero byte is exact; bits above it may be false.
uint64_t zero_bytes(uint64_t v) { return (v - kOnes) & ~v & kTops; }

// The full lower-case mapping one code point at a time: for all but U+0130 and U+03A3 it is the
// simple mapping (SpecialCasing has no other unconditional lower-case entry, and the root locale
// no other condition). One pass, eight ASCII bytes at a time where it can, and no library call
// below U+0800.
std::string lower_by_code_point(std::string_view text, LowerCaseRules rules) {
  const detail::TwoByteCase& table = detail::two_byte_case();
  // Room for the worst growth: an invalid byte becomes U+FFFD, three bytes.
  std::string out(3 * text.size() + 4, '\0');
  char* o = out.data();
  const char* const p = text.data();
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    if (i + 8 <= n) {
      uint64_t x;
      std::memcpy(&x, p + i, 8);
      // Where the byte-wide mapping must stop: a byte outside ASCII, or an "I" that grows.
      uint64_t stop = x & kTops;
      if (rules.dotless_capital_i) stop |= zero_bytes(x ^ (kOnes * 'I'));
      // The top bit of each byte says ">= 'A'" and "> 'Z'"; a carry out of a byte outside ASCII
      // reaches only later bytes, which are not taken.
      const uint64_t upper = ((x + kOnes * (0x80 - 'A')) ^ (x + kOnes * (0x80 - 'Z' - 1))) & kTops;
      x |= (upper & ~stop) >> 2;
      size_t take = 8;
      if (stop != 0) {
        take = 0;
        if constexpr (std::endian::native == std::endian::little) take = static_cast<size_t>(std::countr_zero(stop)) / 8;
      }
      if (take > 0) {
        std::memcpy(o, &x, 8);  // room: eight input bytes are left, and the buffer is thrice the input
        o += take;
        i += take;
        continue;
      }
    }
    const char32_t cp = detail::next_code_point(text, i);
    if (cp < 0x80) {
      o = detail::put_utf8(o, cp == U'I' && rules.dotless_capital_i ? U'\u0131' : cp - U'A' < 26u ? cp + 32 : cp);
    } else if (cp == U'\u0130') {
      o = detail::put_utf8(o, U'i');
      if (!rules.plain_dotted_i) o = detail::put_utf8(o, U'\u0307');
    } else {
      o = detail::put_utf8(o, cp < detail::TwoByteCase::kEnd ? char32_t(table.lower[cp]) : detail::lower_code_point_wide(cp));
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

// Full mappings can grow the text (ß -> SS, İ -> i + U+0307); invalid bytes read as U+FFFD.
std::string map_case(std::string_view text, CaseOp op) {
  if (all_ascii(text)) return map_ascii_case(text, op);
  if (op == CaseOp::Lower && !has_capital_sigma(text)) return lower_by_code_point(text, {});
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

// Of eight bytes of valid text, those that may start white space: below 0x21, or the leads C2,
// E1, E2 and E3 (no other byte outside ASCII can). The lowest flag of each test is exact.
uint64_t maybe_space_bytes(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return ((x - kOnes * 0x21) & ~x & kTops) | zero_bytes(x ^ (kOnes * 0xC2)) | zero_bytes(x ^ (kOnes * 0xE1)) |
         zero_bytes(x ^ (kOnes * 0xE2)) | zero_bytes(x ^ (kOnes * 0xE3));
}

// How many bytes from `pos` on surely belong to words (up to eight): those before the first that
// may start white space.
size_t word_bytes_ahead(std::string_view text, size_t pos) {
  if (pos + 8 > text.size()) return 0;
  const uint64_t maybe = maybe_space_bytes(text.data() + pos);
  if (maybe == 0) return 8;
  if constexpr (std::endian::native == std::endian::little) return static_cast<size_t>(std::countr_zero(maybe)) / 8;
  return 0;
}

// Whether valid `text` is already collapsed: single ASCII spaces between words, none at either
// end and no other white space. Most lines are; they need no word-by-word copy.
bool already_collapsed(std::string_view text) {
  if (text.empty()) return true;
  if (text.front() == ' ' || text.back() == ' ') return false;
  for (size_t pos = 0; pos < text.size();) {
    if (const size_t words = word_bytes_ahead(text, pos); words > 0) {
      pos += words;
      continue;
    }
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b == ' ') {
      if (text[pos + 1] == ' ') return false;  // never the last byte: the text does not end in one
      ++pos;
    } else if (b < 0x21) {
      if ((b >= 0x09 && b <= 0x0D) || b >= 0x1C) return false;
      ++pos;
    } else if (b == 0xC2 || (b >= 0xE1 && b <= 0xE3)) {
      if (py_is_space(utf8_next(text, pos))) return false;
    } else {
      ++pos;
    }
  }
  return true;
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

detail::TwoByteCase::TwoByteCase() {
  for (char32_t cp = 0; cp < kEnd; ++cp) {
    const auto c = static_cast<UChar32>(cp);
    lower[cp] = static_cast<char16_t>(u_tolower(c));
    word[cp] = (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0 || u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
  }
}

const detail::TwoByteCase& detail::two_byte_case() {
  static const TwoByteCase table;
  return table;
}

char32_t detail::lower_code_point_wide(char32_t cp) {
  if (cp < TwoByteCase::kEnd) return two_byte_case().lower[cp];
  if (cp > 0x10FFFF) return cp;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

bool detail::py_is_word_char_wide(char32_t cp) {
  if (cp < TwoByteCase::kEnd) return two_byte_case().word[cp];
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

std::string py_collapse_spaces(std::string_view text) {
  if (!utf8_valid(text)) return py_collapse_spaces(utf8_sanitize(text));
  if (already_collapsed(text)) return std::string(text);
  // Of the bytes outside ASCII only the leads C2, E1, E2 and E3 can start white space; every
  // other byte of valid text belongs to a word.
  return detail::join_words_at(text, [&](size_t& pos) {
    if (const size_t words = word_bytes_ahead(text, pos); words > 0) {
      pos += words;  // word bytes: one step
      return false;
    }
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      ++pos;
      return (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20);
    }
    if (b == 0xC2 || (b >= 0xE1 && b <= 0xE3)) return py_is_space(utf8_next(text, pos));
    ++pos;
    return false;
  });
}

std::string_view py_strip_valid(std::string_view text) {
  const auto [first, last] = strip_bounds(text, true, true, [](char32_t cp) { return py_is_space(cp); });
  return text.substr(first, last - first);
}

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

std::string py_lower_with(std::string_view text, LowerCaseRules rules) {
  if (!has_capital_sigma(text)) return lower_by_code_point(text, rules);
  // The sigma's form needs its neighbours: the I's first, then the whole text through ICU.
  std::string ruled;
  ruled.reserve(text.size() + 4);
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = utf8_next(text, pos);
    if (cp == U'I' && rules.dotless_capital_i) cp = U'\u0131';
    else if (cp == U'\u0130' && rules.plain_dotted_i) cp = U'i';
    append_utf8(ruled, cp);
  }
  return py_lower(ruled);
}
std::string py_upper(std::string_view text) { return map_case(text, CaseOp::Upper); }
std::string py_casefold(std::string_view text) { return map_case(text, CaseOp::Fold); }

}  // namespace qv
