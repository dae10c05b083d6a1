#include "common/utf8.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(Utf8, InvalidBytesBecomeReplacementPerMaximalPrefix) {
  struct Case {
    std::string in;
    std::u32string out;
  } cases[] = {
      {"a\xC3\xA7", U"a\u00E7"},
      {"\xFF" "b", U"\uFFFDb"},
      {"\xE2\x82", U"\uFFFD"},            // truncated: one replacement
      {"\xE2\x82" "x", U"\uFFFDx"},
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate: each byte rejected
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},      // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::utf8_to_utf32(c.in), c.out) << c.in;
  }
  EXPECT_FALSE(qv::utf8_valid("\xFF"));
  EXPECT_TRUE(qv::utf8_valid("\xEF\xBF\xBD ok"));
  EXPECT_EQ(qv::utf8_sanitize("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(qv::utf32_to_utf8(U"\xD800"), "\xEF\xBF\xBD");
}

TEST(Utf8, LengthAndCutsCountCodePoints) {
  const std::string s = "\xC5\x9F" "a\xF0\x9F\x98\x80" "b";  // ş a 😀 b
  EXPECT_EQ(qv::utf8_length(s), 4u);
  EXPECT_EQ(qv::utf8_take_first(s, 3), "\xC5\x9F" "a\xF0\x9F\x98\x80");
  EXPECT_EQ(qv::utf8_take_last(s, 2), "\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(qv::utf8_take_first(s, 10), s);
  EXPECT_EQ(qv::utf8_take_last("", 3), "");
}

// Valid means the decoder takes every byte as it stands: decoding and encoding again gives the
// same bytes. Random bytes around the edges of each sequence length, after an ASCII run or not.
TEST(Utf8, ValidExactlyWhenDecodingChangesNothing) {
  const unsigned char edges[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string s(round % 2 ? "ascii run:" : "");
    for (int n = static_cast<int>(rng() % 7); n > 0; --n) s.push_back(static_cast<char>(edges[rng() % 22]));
    ASSERT_EQ(qv::utf8_valid(s), qv::utf32_to_utf8(qv::utf8_to_utf32(s)) == s) << testing::PrintToString(s);
  }
}

}  // namespace
