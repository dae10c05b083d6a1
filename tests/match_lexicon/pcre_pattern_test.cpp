// Patterns written for Python's `re` keep their meaning under PCRE2 once translated.
#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <random>
#include <string>

#include "match_lexicon/pcre_pattern.h"

namespace qv::match_lexicon {
namespace {

TEST(FromPythonPattern, WhiteSpaceDigitsAndCodePointEscapes) {
  const Pattern spaced(from_python_pattern(R"(a\sb$)"));
  for (const char* ws : {" ", "\t", "\x1c", "\x1f", "\u0085", "\u00a0", "\u2028", "\u3000"}) {
    EXPECT_TRUE(spaced.matches(std::string("a") + ws + "b")) << static_cast<int>(ws[0]);
  }
  EXPECT_FALSE(spaced.matches("a\u200bb"));  // zero-width space is no white space in Python

  const Pattern in_class(from_python_pattern(R"([\s\d]+$)"));
  EXPECT_TRUE(in_class.matches("1 \x1d٣"));
  EXPECT_FALSE(in_class.matches("²"));  // a digit value, but not a decimal digit

  const Pattern escapes(from_python_pattern(R"([\u3010\\]x\.$)"));
  EXPECT_TRUE(escapes.matches("【x."));
  EXPECT_TRUE(escapes.matches("\\x."));
  EXPECT_FALSE(escapes.matches("\\xy"));
}

TEST(Pattern, AnchoredAtTheStartAndWholeWhenAsked) {
  const Pattern prefix("ab");
  EXPECT_TRUE(prefix.matches("abc"));
  EXPECT_FALSE(prefix.matches("xab"));
  const Pattern whole("ab", Pattern::Span::whole);
  EXPECT_FALSE(whole.matches("abc"));
  EXPECT_FALSE(whole.matches("ab\n"));
  EXPECT_TRUE(whole.matches("ab"));
  EXPECT_FALSE(prefix.matches("ab\xff"));  // invalid UTF-8 reads as no match
  EXPECT_THROW(Pattern("(unclosed"), std::logic_error);
}

// A subject is checked for well-formed UTF-8 before the engine runs without its own check: both
// checks must refuse the same subjects.
TEST(Pattern, RefusesExactlyWhatTheEnginesOwnCheckRefuses) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(""), 0, PCRE2_UTF, &error, &offset, nullptr);
  ASSERT_NE(code, nullptr);
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  const Pattern empty("");
  const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                       0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xF8, 0xFF};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string subject(round % 3 == 0 ? "plain ascii text " : "");
    for (int n = static_cast<int>(rng() % 6); n > 0; --n) subject.push_back(static_cast<char>(interesting[rng() % 24]));
    const bool engine = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data,
                                    nullptr) >= 0;
    ASSERT_EQ(empty.matches(subject), engine) << testing::PrintToString(subject);
  }
  pcre2_match_data_free(data);
  pcre2_code_free(code);
}

}  // namespace
}  // namespace qv::match_lexicon
