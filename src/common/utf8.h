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
namespace detail {
void append_utf8_multibyte(std::string& out, char32_t cp);
}
// Appends `cp` encoded; ASCII inline (the common case of the per-code-point loops).
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else {
    detail::append_utf8_multibyte(out, cp);
  }
}

bool utf8_valid(std::string_view text);
// The same text with every invalid sequence replaced by U+FFFD.
std::string utf8_sanitize(std::string_view text);

size_t utf8_length(std::string_view text);
std::string utf8_take_first(std::string_view text, size_t count);
std::string utf8_take_last(std::string_view text, size_t count);

namespace detail {
char32_t utf8_next_multibyte(std::string_view text, size_t& pos);
}

// Decodes one code point at `pos` (advancing it); an invalid sequence yields U+FFFD and
// consumes its maximal invalid prefix (at least one byte), as Python's "replace" handler does.
// ASCII is decoded inline: most text the client handles is mostly ASCII.
inline char32_t utf8_next(std::string_view text, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  return detail::utf8_next_multibyte(text, pos);
}

}  // namespace qv
