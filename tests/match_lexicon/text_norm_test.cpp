// Turkish-aware lower-casing and term cleaning: both sides of every lexicon lookup go through
// these, so a wrong rule silently loses matches.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "match_lexicon/text_norm.h"

namespace qv::match_lexicon {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(TrLower, TurkishPairThenDefaultMapping) {
  const Case cases[] = {
      {"IŞIK", "ışık"},
      {"İstanbul", "istanbul"},  // no combining dot above appears
      {"Iron", "ıron"},
      {"Immortal", "ımmortal"},
      {"ΟΔΟΣ", "οδο\u03c2"},  // final sigma
      {"ẞ", "ß"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(_tr_lower(c.input), c.expected) << c.input;
  EXPECT_EQ(_tr_lower(std::nullopt), "");
}

TEST(CleanToken, KeepsWordCharsApostropheHyphenAndFoldsTheRest) {
  const Case cases[] = {
      {"KAY/O", "kay o"},
      {"D.Va", "d va"},
      {"Soldier: 76", "soldier 76"},
      {"Cloak & Dagger", "cloak dagger"},
      {"  Dr.  Mundo!! ", "dr mundo"},
      {"Bel'Veth", "bel'veth"},
      {"Bel\u2019Veth", "bel veth"},  // typographic apostrophe is a separator
      {"AK-47", "ak-47"},
      {"a--b", "a--b"},
      {"a_b", "a_b"},
      {"x²", "x²"},
      {"'-edge-'", "'-edge-'"},
      {"café", "café"},                  // precomposed accent survives
      {"cafe\u0301s", "cafe s"},         // a combining mark separates
      {"cafe\u0301", "cafe"},
      {"a\u00a0b", "a b"},
      {"a\tb\nc", "a b c"},
      {"ẞ", "ß"},
      {"٣ and ३", "٣ and ३"},          // digits of other scripts
      {"İstanbul'da", "istanbul'da"},
      {"—", ""},
      {"!!!", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(_clean_token(c.input), c.expected) << c.input;
  EXPECT_EQ(_clean_token(std::nullopt), "");
}

TEST(CleanToken, ImmortalSpellingsStayDistinct) {
  EXPECT_NE(_clean_token("Immortal"), _clean_token("immortal"));
}

TEST(CleanToken, InvalidUtf8ReadsAsReplacementCharacter) {
  // U+FFFD is a symbol, hence a separator.
  EXPECT_EQ(_clean_token(std::string("ab\xff\xfe" "cd")), "ab cd");
  EXPECT_EQ(_tr_lower(std::string("A\xc3")), "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace qv::match_lexicon
