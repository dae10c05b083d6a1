// Patterns written for Python's `re` keep their meaning under PCRE2 once translated.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv::match_lexicon
