#pragma once
// UTF-8 by code points. Text from outside may be invalid: every decoder here turns a bad byte
// sequence into U+FFFD and never throws, so lengths and cuts stay well defined.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

std::u32string utf8_to_utf32(std::string_view text);
// Surrogates and values past U+10FFFF become U+FFFD.
std::string utf32_to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

bool utf8_valid(std::string_view text);
// The same text with every invalid sequence replaced by U+FFFD.
std::string utf8_sanitize(std::string_view text);

size_t utf8_length(std::string_view text);
std::string utf8_take_first(std::string_view text, size_t count);
std::string utf8_take_last(std::string_view text, size_t count);

// Decodes one code point at `pos` (advancing it); an invalid sequence yields U+FFFD and
// consumes its maximal invalid prefix (at least one byte), as Python's "replace" handler does.
char32_t utf8_next(std::string_view text, size_t& pos);

}  // namespace qv
