#include "common/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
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

// The lower case of every code point below U+0800 with `rules` applied, as the bytes it writes:
// up to three of UTF-8 in the low bytes, their count in the top one.
struct LowerBytes {
  uint32_t at[detail::TwoByteCase::kEnd];
  explicit LowerBytes(LowerCaseRules rules) {
    const detail::TwoByteCase& table = detail::two_byte_case();
    for (char32_t cp = 0; cp < detail::TwoByteCase::kEnd; ++cp) {
      char bytes[4] = {};
      char* end = bytes;
      if (cp == U'I' && rules.dotless_capital_i) {
        end = detail::put_utf8(end, U'\u0131');
      } else if (cp == U'\u0130') {
        end = detail::put_utf8(end, U'i');
        if (!rules.plain_dotted_i) end = detail::put_utf8(end, U'\u0307');
      } else {
        end = detail::put_utf8(end, cp < 0x80 ? lower_code_point(cp) : char32_t(table.lower[cp]));
      }
      uint32_t e = static_cast<uint32_t>(end - bytes) << 24;
      for (int k = 0; k < end - bytes; ++k) e |= uint32_t(static_cast<unsigned char>(bytes[k])) << (8 * k);
      at[cp] = e;
    }
  }
};

const LowerBytes& lower_bytes(LowerCaseRules rules) {
  static const LowerBytes plain({}), dotless({true, false}), dotted({false, true}), turkish({true, true});
  if (rules.dotless_capital_i) return rules.plain_dotted_i ? turkish : dotless;
  return rules.plain_dotted_i ? dotted : plain;
}

// Writes at most `room` bytes through `write(char* out) -> end` and returns them: the room is
// scratch, so it is neither zero-filled nor sized again.
template <typename Write>
std::string written(size_t room, Write write) {
  char stack[2048];
  if (room <= sizeof stack) return std::string(stack, static_cast<size_t>(write(stack) - stack));
  thread_local std::unique_ptr<char[]> scratch;
  thread_local size_t scratch_size = 0;
  if (scratch_size < room) {
    scratch = std::make_unique_for_overwrite<char[]>(room);
    scratch_size = room;
  }
  char* const begin = scratch.get();
  return std::string(begin, static_cast<size_t>(write(begin) - begin));
}

// Sixteen bytes with A-Z lowered (byte-wide, so only ASCII capitals move).
__m128i lower_ascii16(__m128i x) {
  const __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - 'A')));
  const __m128i upper = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(0x80 + 26)));
  return _mm_or_si128(x, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

// 64 bytes, as four registers.
struct Block {
  __m128i r[4];
  explicit Block(const unsigned char* p) {
    for (int k = 0; k < 4; ++k) r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
  }
  // One bit a byte from `test` of each register.
  template <typename Test>
  uint64_t mask(Test test) const {
    uint64_t m = 0;
    for (int k = 0; k < 4; ++k) m |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(test(r[k])))} << (16 * k);
    return m;
  }
  // The bytes above `v`, compared as signed bytes.
  uint64_t above(unsigned char v) const {
    const __m128i t = _mm_set1_epi8(static_cast<char>(v));
    return mask([&](__m128i x) { return _mm_cmpgt_epi8(x, t); });
  }
  uint64_t equal(unsigned char v) const {
    const __m128i t = _mm_set1_epi8(static_cast<char>(v));
    return mask([&](__m128i x) { return _mm_cmpeq_epi8(x, t); });
  }
};

// Of the two-byte sequences that start in `block` (`next` is the block one byte on), those that
// surely lower to themselves: U+00DF-U+00FF, and the odd code points of U+0100-U+0137 and
// U+014B-U+0177, where the even ones are the capitals (ğ, ı, ş, ö, ç, ü among them). Only the
// lead bytes' bits mean anything.
uint64_t unchanged_pairs(const Block& block, const unsigned char* next) {
  const Block second(next);
  const auto byte = [](unsigned char v) { return _mm_set1_epi8(static_cast<char>(v)); };
  uint64_t m = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i lead = block.r[k], b1 = second.r[k];
    const __m128i odd = _mm_cmpeq_epi8(_mm_and_si128(b1, byte(1)), byte(1));
    const __m128i to_b7 = _mm_cmpgt_epi8(byte(0xB8), b1);
    const __m128i latin1 = _mm_and_si128(_mm_cmpeq_epi8(lead, byte(0xC3)), _mm_cmpgt_epi8(b1, byte(0x9E)));
    const __m128i ext_a = _mm_or_si128(_mm_cmpeq_epi8(lead, byte(0xC4)),
                                       _mm_and_si128(_mm_cmpeq_epi8(lead, byte(0xC5)), _mm_cmpgt_epi8(b1, byte(0x8A))));
    const __m128i same = _mm_or_si128(latin1, _mm_and_si128(ext_a, _mm_and_si128(odd, to_b7)));
    m |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(same))} << (16 * k);
  }
  return m;
}

// Of a block with bytes outside ASCII (`wide`): the two- and three-byte sequences' lead bytes, and
// how many bytes from its start are ASCII and whole sequences that need no range check (leads
// C2-DF with one continuation byte; E1-EC, EE and EF with two), up to the first other byte, stray
// continuation, or lead whose sequence is cut short or runs past the block. Those bytes are
// valid UTF-8.
struct WholeSequences {
  uint64_t leads2, leads3;
  size_t taken;  // 64: the whole block
  WholeSequences(const Block& block, uint64_t wide) {
    const uint64_t above_df = block.above(0xDF);
    leads2 = wide & block.above(0xC1) & ~above_df;
    leads3 = wide & above_df & ~block.above(0xEF) & ~block.equal(0xE0) & ~block.equal(0xED);
    const uint64_t continuations = wide & ~block.above(0xBF);
    const uint64_t expected = (leads2 << 1) | (leads3 << 1) | (leads3 << 2);
    const uint64_t past_end = (leads2 & (uint64_t{1} << 63)) | (leads3 & (uint64_t{3} << 62));
    const uint64_t stops = (wide & ~(leads2 | leads3 | continuations)) | (continuations ^ expected) | past_end;
    taken = static_cast<size_t>(std::countr_zero(stops));
    if (taken < 64 && taken > 0) {
      // The last sequence begun before the stop must end by it.
      const uint64_t before = (leads2 | leads3) & ((uint64_t{1} << taken) - 1);
      if (before != 0) {
        const size_t last = 63 - static_cast<size_t>(std::countl_zero(before));
        if (last + ((leads3 >> last) & 1 ? 3 : 2) > taken) taken = last;
      }
    }
  }
};

// Lowers the code point at `i` (any, valid or not) and returns where the next one starts.
inline size_t lower_step(std::string_view text, size_t i, const LowerBytes& bytes, char*& o) {
  const char32_t cp = detail::next_code_point(text, i);
  if (cp < detail::TwoByteCase::kEnd) {
    const uint32_t e = bytes.at[cp];
    std::memcpy(o, &e, 4);  // room: the buffer has four bytes to spare
    o += e >> 24;
  } else {
    o = detail::put_utf8(o, detail::lower_code_point_wide(cp));
  }
  return i;
}

// The full lower-case mapping one code point at a time: for all but U+0130 and U+03A3 it is the
// simple mapping (SpecialCasing has no other unconditional lower-case entry, and the root locale
// no other condition). One pass and no library call below U+0800: 64 bytes at a time, lowered
// byte-wide and patched at each two-byte lead (from a table), each "I" the rules change and each
// three-byte sequence, up to the first byte that starts anything else, which goes a code point at
// a time. Works from `i` while a block and the 16 bytes after it are left; returns where it
// stopped.
size_t lower_blocks(std::string_view text, size_t i, const LowerBytes& bytes, bool dotless, char*& out) {
  char* o = out;  // a local: a store through char* could otherwise change `out` itself
  const auto* const p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  constexpr uint64_t kAll = ~uint64_t{0};
  while (i + 80 <= n) {
    const Block block(p + i);
    const uint64_t wide = block.mask([](__m128i x) { return x; });
    const uint64_t grows = dotless ? block.equal('I') : 0;  // "I" -> "ı"
    if ((wide | grows) == 0) {
      for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * k), lower_ascii16(block.r[k]));
      o += 64;
      i += 64;
      continue;
    }
    const WholeSequences seq(block, wide);
    const uint64_t leads2 = seq.leads2, leads3 = seq.leads3;
    const size_t taken = seq.taken;
    // The ASCII between the patches is lowered again from the input (a load from a block just
    // stored would straddle two stores and stall); the first 16 are written even for an empty
    // run, as how long a run is, is poorly predicted.
    const auto put_ascii = [&](size_t begin, size_t end) {
      for (size_t k = begin;; k += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + (k - begin)), lower_ascii16(x));  // room: 16 to spare
        if (k + 16 >= end) break;
      }
      o += end - begin;
    };
    size_t from = 0;  // the first block byte not yet written
    const uint64_t in_taken = taken == 64 ? kAll : (uint64_t{1} << taken) - 1;
    for (uint64_t at = ((leads2 & ~unchanged_pairs(block, p + i + 1)) | leads3 | grows) & in_taken; at != 0;
         at &= at - 1) {
      const auto s = static_cast<size_t>(std::countr_zero(at));
      put_ascii(from, s);
      const unsigned b0 = p[i + s];
      if (b0 >= 0xE0) {
        // General punctuation (U+2000-U+207F: dashes, quotes) has no case; the rest of the
        // three-byte range is looked up.
        if (b0 == 0xE2 && p[i + s + 1] <= 0x81) {
          std::memcpy(o, p + i + s, 3);
          o += 3;
        } else {
          const char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[i + s + 1] & 0x3F) << 6) | (p[i + s + 2] & 0x3F);
          o = detail::put_utf8(o, detail::lower_code_point_wide(cp));
        }
        from = s + 3;
        continue;
      }
      const unsigned two = b0 >> 7;
      // Both reads and a select: whether a patch is an "I" or a lead is poorly predicted.
      const unsigned pair = ((b0 & 0x1F) << 6) | (p[i + s + 1] & 0x3F);
      const unsigned cp = b0 ^ ((b0 ^ pair) & (0u - two));
      const uint32_t e = bytes.at[cp];
      std::memcpy(o, &e, 4);
      o += e >> 24;
      from = s + 1 + two;
    }
    if (from < taken) {
      put_ascii(from, taken);
      from = taken;
    }
    i += from;
    if (from < 64) i = lower_step(text, i, bytes, o);
  }
  out = o;
  return i;
}

// The same mapping from `i` to the end, eight ASCII bytes at a time where it can: for what is
// left after the blocks, and for short texts.
char* lower_rest(std::string_view text, size_t i, const LowerBytes& bytes, bool dotless, char* o) {
  const char* const p = text.data();
  const size_t n = text.size();
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t x;
      std::memcpy(&x, p + i, 8);
      // Where the byte-wide mapping must stop: a byte outside ASCII, or an "I" that grows.
      uint64_t stop = x & kTops;
      if (dotless) stop |= zero_bytes(x ^ (kOnes * 'I'));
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
    i = lower_step(text, i, bytes, o);
  }
  return o;
}

char* lower_by_code_point(std::string_view text, LowerCaseRules rules, char* o) {
  const LowerBytes& bytes = lower_bytes(rules);
  const size_t i = lower_blocks(text, 0, bytes, rules.dotless_capital_i, o);
  return lower_rest(text, i, bytes, rules.dotless_capital_i, o);
}

// Room for the worst growth: an invalid byte becomes U+FFFD, three bytes; the block steps write
// up to 32 bytes past their end.
std::string lower_by_code_point(std::string_view text, LowerCaseRules rules) {
  return written(3 * text.size() + 36, [&](char* out) { return lower_by_code_point(text, rules, out); });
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
// `from` (a code point boundary): read from there on.
bool already_collapsed(std::string_view text, size_t from = 0) {
  if (text.empty()) return true;
  if (text.front() == ' ' || text.back() == ' ') return false;
  if (from > 0 && from < text.size() && text[from - 1] == ' ' && text[from] == ' ') return false;
  for (size_t pos = from; pos < text.size();) {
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

// Whether `text` is valid UTF-8 and already collapsed (false: perhaps not), in one pass: 64 bytes
// at a time over ASCII and whole sequences, where only the leads C2, E1, E2 and E3 can start
// white space outside ASCII; a code point at a time where a block stops early.
bool valid_and_collapsed(std::string_view text) {
  if (text.empty()) return true;
  if (text.front() == ' ' || text.back() == ' ') return false;
  const auto* const p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i + 64 <= n) {
    if (i > 0 && p[i - 1] == ' ' && p[i] == ' ') return false;
    const Block block(p + i);
    const uint64_t wide = block.mask([](__m128i x) { return x; });
    const uint64_t spaces = block.equal(' ');
    // Bytes below 0x20 hold white space; the rare others take the slow road.
    if ((~block.above(0x1F) & ~wide) != 0 || (spaces & (spaces << 1)) != 0) return false;
    if (wide == 0) {
      i += 64;
      continue;
    }
    const WholeSequences seq(block, wide);
    const uint64_t in_taken = seq.taken == 64 ? ~uint64_t{0} : (uint64_t{1} << seq.taken) - 1;
    uint64_t may_space = (block.equal(0xC2) | block.equal(0xE1) | block.equal(0xE2) | block.equal(0xE3)) &
                         (seq.leads2 | seq.leads3) & in_taken;
    for (; may_space != 0; may_space &= may_space - 1) {
      size_t pos = i + static_cast<size_t>(std::countr_zero(may_space));
      if (py_is_space(utf8_next(text, pos))) return false;
    }
    i += seq.taken;
    if (seq.taken < 64) {
      // What stopped the block: a sequence checked on its own, or an invalid one.
      const size_t start = i;
      const char32_t cp = utf8_next(text, i);
      if (cp == kReplacementChar && text.substr(start, i - start) != "\xEF\xBF\xBD") return false;
      if (py_is_space(cp)) return false;
    }
  }
  return utf8_valid(text.substr(i)) && already_collapsed(text, i);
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
  if (valid_and_collapsed(text)) return std::string(text);
  if (!utf8_valid(text)) return py_collapse_spaces(utf8_sanitize(text));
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
