#pragma once
// Python's text semantics over UTF-8: white space (the 29 code points str.isspace() knows),
// strip/split, word characters as the regex engine sees them, and case mapping through ICU's
// root locale (never the process default), with full mappings ("İ" lowers to two code points).
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace qv {

namespace detail {
bool py_is_space_wide(char32_t cp);
bool py_is_word_char_wide(char32_t cp);
char32_t lower_code_point_wide(char32_t cp);

// Code points below U+0800 (Latin, Greek, Cyrillic, ...), made once from ICU: each one's lower
// case (which stays below U+10000) and whether it is a word character.
struct TwoByteCase {
  static constexpr char32_t kEnd = 0x800;
  char16_t lower[kEnd];
  bool word[kEnd];
  TwoByteCase();
};
const TwoByteCase& two_byte_case();

// Writes `cp` (a scalar value) at `out` and returns the end.
inline char* put_utf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// utf8_next with the two-byte form decoded inline.
inline char32_t next_code_point(std::string_view text, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF && pos + 1 < text.size()) {
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    if ((b1 & 0xC0) == 0x80) {
      pos += 2;
      return (char32_t(b0 & 0x1F) << 6) | (b1 & 0x3F);
    }
  }
  return utf8_next_multibyte(text, pos);
}
}  // namespace detail

// ASCII is decided inline: the per-code-point loops mostly see ASCII.
inline bool py_is_space(char32_t cp) {
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  return detail::py_is_space_wide(cp);
}
// Letters (L*), code points with a decimal, digit or numeric value, and "_".
inline bool py_is_word_char(char32_t cp) {
  if (cp < 0x80) return (cp >= U'0' && cp <= U'9') || (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || cp == U'_';
  return detail::py_is_word_char_wide(cp);
}
// The default full lower case of one code point, for every code point but two: U+0130 lowers to
// "i" and U+0307, and U+03A3 to "ς" or "σ" by its context (Final_Sigma). Code that maps a text
// one code point at a time settles those two itself (see has_capital_sigma). ASCII inline, the
// two-byte range from a table, the rest from ICU.
inline char32_t lower_code_point(char32_t cp) {
  if (cp < 0x80) return cp - U'A' < 26u ? cp + (U'a' - U'A') : cp;
  return detail::lower_code_point_wide(cp);
}
// Whether the text holds U+03A3, the one code point whose lower case depends on its neighbours.
inline bool has_capital_sigma(std::string_view text) { return text.find("\xCE\xA3") != std::string_view::npos; }

// str.isalpha() of one code point: the letter categories Lu, Ll, Lt, Lm, Lo.
bool py_is_alpha(char32_t cp);

// Without `chars`: Python white space. With `chars`: any of its code points.
std::string py_strip(std::string_view text);
std::string py_strip(std::string_view text, std::string_view chars);
std::string py_lstrip(std::string_view text);
std::string py_lstrip(std::string_view text, std::string_view chars);
std::string py_rstrip(std::string_view text);
std::string py_rstrip(std::string_view text, std::string_view chars);
// py_strip of text already known to be valid UTF-8, as a view of it: no check, no copy.
std::string_view py_strip_valid(std::string_view text);
// py_strip(text, chars) of valid text and a set of ASCII characters, as a view of it: byte by
// byte, as no ASCII byte is part of a longer sequence.
inline std::string_view py_strip_ascii_valid(std::string_view text, std::string_view ascii_chars) {
  const size_t first = text.find_first_not_of(ascii_chars);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(ascii_chars) - first + 1);
}

namespace detail {
// The runs of code points that `separator_at` (which reads the code point at `pos` and advances
// past it) does not take, joined by single spaces, none at either end; bytes copied as they are.
template <typename SeparatorAt>
std::string join_words_at(std::string_view text, SeparatorAt separator_at) {
  std::string out;
  out.reserve(text.size());
  constexpr size_t kNone = std::string_view::npos;
  size_t word = kNone;  // where the current word began
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    if (!separator_at(pos)) {
      if (word == kNone) word = start;
      continue;
    }
    if (word == kNone) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(text, word, start - word);
    word = kNone;
  }
  if (word != kNone) {
    if (!out.empty()) out.push_back(' ');
    out.append(text, word, text.size() - word);
  }
  return out;
}
}  // namespace detail

// The runs of code points that `separates` does not take, joined by single spaces, none at
// either end; the bytes are copied as they stand, so `text` should be valid UTF-8.
template <typename Separates>
std::string py_join_words(std::string_view text, Separates separates) {
  return detail::join_words_at(text, [&](size_t& pos) { return separates(utf8_next(text, pos)); });
}

// How the one-pass lower-casing reads the two capital I's before the default mapping.
struct LowerCaseRules {
  bool dotless_capital_i = false;  // "I" -> "ı", as Turkish writes it
  bool plain_dotted_i = false;     // "İ" -> "i"; without it "İ" lowers to "i" and U+0307
};

// py_join_words(py_lower(text), not kept) in one pass, with `rules` applied first: the runs of
// lower-cased code points that `kept` takes, joined by single spaces. `text` must hold no U+03A3
// (has_capital_sigma), whose lower case needs its context; invalid UTF-8 reads as U+FFFD.
template <typename Kept>
std::string lower_join_words(std::string_view text, LowerCaseRules rules, Kept kept) {
  // An invalid byte would grow to three (U+FFFD): the room below is for valid text.
  if (!utf8_valid(text)) return lower_join_words(utf8_sanitize(text), rules, kept);
  const detail::TwoByteCase& table = detail::two_byte_case();
  // Room for the worst growth: "I" -> "ı" doubles, and a space may stand before each code point.
  std::string out(3 * text.size() + 4, '\0');
  char* const begin = out.data();
  char* o = begin;
  bool gap = false;  // a code point left out since the last one kept
  const auto put = [&](char32_t cp) {
    if (!kept(cp)) {
      gap = true;
      return;
    }
    if (gap && o != begin) *o++ = ' ';
    gap = false;
    o = detail::put_utf8(o, cp);
  };
  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = detail::next_code_point(text, pos);
    if (cp < 0x80) {
      put(cp == U'I' && rules.dotless_capital_i ? U'\u0131' : cp - U'A' < 26u ? cp + (U'a' - U'A') : cp);
    } else if (cp == U'\u0130') {
      put(U'i');
      if (!rules.plain_dotted_i) put(U'\u0307');
    } else {
      put(cp < detail::TwoByteCase::kEnd ? char32_t(table.lower[cp]) : detail::lower_code_point_wide(cp));
    }
  }
  out.resize(static_cast<size_t>(o - begin));
  return out;
}

// py_lower with `rules` applied first (LowerCaseRules{true, true} is the Turkish lower case).
std::string py_lower_with(std::string_view text, LowerCaseRules rules);

// " ".join(text.split()): white-space runs as one space, none at either end; invalid UTF-8
// reads as U+FFFD.
std::string py_collapse_spaces(std::string_view text);

// str.split(): runs of white space, no empty pieces.
std::vector<std::string> py_split(std::string_view text);
// str.split(sep, maxsplit): `sep` must not be empty (std::invalid_argument).
std::vector<std::string> py_split(std::string_view text, std::string_view sep, int maxsplit = -1);

std::string py_lower(std::string_view text);
std::string py_upper(std::string_view text);
std::string py_casefold(std::string_view text);

}  // namespace qv
