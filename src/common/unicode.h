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
// str.isalpha() of one code point: the letter categories Lu, Ll, Lt, Lm, Lo.
bool py_is_alpha(char32_t cp);

// Without `chars`: Python white space. With `chars`: any of its code points.
std::string py_strip(std::string_view text);
std::string py_strip(std::string_view text, std::string_view chars);
std::string py_lstrip(std::string_view text);
std::string py_lstrip(std::string_view text, std::string_view chars);
std::string py_rstrip(std::string_view text);
std::string py_rstrip(std::string_view text, std::string_view chars);

// The runs of code points that `separates` does not take, joined by single spaces, none at
// either end; the bytes are copied as they stand, so `text` should be valid UTF-8.
template <typename Separates>
std::string py_join_words(std::string_view text, Separates separates) {
  std::string out;
  out.reserve(text.size());
  constexpr size_t kNone = std::string_view::npos;
  size_t word = kNone;  // where the current word began
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    if (!separates(utf8_next(text, pos))) {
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

// str.split(): runs of white space, no empty pieces.
std::vector<std::string> py_split(std::string_view text);
// str.split(sep, maxsplit): `sep` must not be empty (std::invalid_argument).
std::vector<std::string> py_split(std::string_view text, std::string_view sep, int maxsplit = -1);

std::string py_lower(std::string_view text);
std::string py_upper(std::string_view text);
std::string py_casefold(std::string_view text);

}  // namespace qv
