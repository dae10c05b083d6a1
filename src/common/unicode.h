#pragma once
// Python's text semantics over UTF-8: white space (the 29 code points str.isspace() knows),
// strip/split, word characters as the regex engine sees them, and case mapping through ICU's
// root locale (never the process default), with full mappings ("İ" lowers to two code points).
#include <string>
#include <string_view>
#include <vector>

namespace qv {

bool py_is_space(char32_t cp);
// Letters (L*), code points with a decimal, digit or numeric value, and "_".
bool py_is_word_char(char32_t cp);
// str.isalpha() of one code point: the letter categories Lu, Ll, Lt, Lm, Lo.
bool py_is_alpha(char32_t cp);

// Without `chars`: Python white space. With `chars`: any of its code points.
std::string py_strip(std::string_view text);
std::string py_strip(std::string_view text, std::string_view chars);
std::string py_lstrip(std::string_view text);
std::string py_lstrip(std::string_view text, std::string_view chars);
std::string py_rstrip(std::string_view text);
std::string py_rstrip(std::string_view text, std::string_view chars);

// str.split(): runs of white space, no empty pieces.
std::vector<std::string> py_split(std::string_view text);
// str.split(sep, maxsplit): `sep` must not be empty (std::invalid_argument).
std::vector<std::string> py_split(std::string_view text, std::string_view sep, int maxsplit = -1);

std::string py_lower(std::string_view text);
std::string py_upper(std::string_view text);
std::string py_casefold(std::string_view text);

}  // namespace qv
