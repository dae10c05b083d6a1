#include "common/utf8.h"

#include <gtest/gtest.h>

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

}  // namespace
