#include "common/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace qv {

namespace {

// What a lead byte starts: how many continuation bytes follow, the bits it carries and the range
// the first continuation byte must fall in (no overlong forms, surrogates or values past U+10FFFF).
struct Lead {
  int need = 0;  // 0: the byte starts no sequence
  char32_t bits = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

Lead lead_of(unsigned char b0) {
  Lead lead;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    lead.need = 1;
    lead.bits = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    lead.need = 2;
    lead.bits = b0 & 0x0F;
    if (b0 == 0xE0) lead.lo = 0xA0;
    if (b0 == 0xED) lead.hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    lead.need = 3;
    lead.bits = b0 & 0x07;
    if (b0 == 0xF0) lead.lo = 0x90;
    if (b0 == 0xF4) lead.hi = 0x8F;
  }
  return lead;
}

}  // namespace

char32_t detail::utf8_next_multibyte(std::string_view s, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const Lead lead = lead_of(byte(pos));
  if (lead.need == 0) {
    ++pos;
    return kReplacementChar;
  }
  const int need = lead.need;
  const unsigned char lo = lead.lo, hi = lead.hi;
  char32_t cp = lead.bits;
  size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return kReplacementChar;
    }
    const unsigned char b = byte(i);
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) {
      pos = i;  // the offending byte starts the next sequence
      return kReplacementChar;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

void detail::append_utf8_multibyte(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  char bytes[4];
  size_t n;
  if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(bytes, n);
}

std::u32string utf8_to_utf32(std::string_view text) {
  std::u32string out(text.size(), U'\0');  // at most one code point per byte
  size_t count = 0;
  for (size_t pos = 0; pos < text.size();) out[count++] = utf8_next(text, pos);
  out.resize(count);
  return out;
}

std::string utf32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

// Exactly the sequences utf8_next decodes without a replacement (a real U+FFFD included). ASCII
// is passed eight bytes at a time, up to the first byte that is not, and two-byte sequences
// (Latin, Greek, Cyrillic) are checked inline: text is mostly those.
bool utf8_valid(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      const uint64_t tops = word & 0x8080808080808080ULL;
      if (tops == 0) {
        i += 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) {
        i += static_cast<size_t>(std::countr_zero(tops)) / 8;  // the ASCII bytes before it
      }
    }
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return false;
      i += 2;
      continue;
    }
    const Lead lead = lead_of(b0);
    const auto need = static_cast<size_t>(lead.need);
    if (need == 0 || n - i <= need || p[i + 1] < lead.lo || p[i + 1] > lead.hi) return false;
    for (size_t k = 2; k <= need; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += need + 1;
  }
  return true;
}

std::string utf8_sanitize(std::string_view text) {
  if (utf8_valid(text)) return std::string(text);
  return utf32_to_utf8(utf8_to_utf32(text));
}

size_t utf8_length(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); ++n) utf8_next(text, pos);
  return n;
}

std::string utf8_take_first(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t n = 0; n < count && pos < text.size(); ++n) utf8_next(text, pos);
  return utf8_sanitize(text.substr(0, pos));
}

std::string utf8_take_last(std::string_view text, size_t count) {
  std::u32string cps = utf8_to_utf32(text);
  if (cps.size() <= count) return utf32_to_utf8(cps);
  return utf32_to_utf8(std::u32string_view(cps).substr(cps.size() - count));
}

}  // namespace qv
