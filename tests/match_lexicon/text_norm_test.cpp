// Turkish-aware lower-casing and term cleaning: both sides of every lexicon lookup go through
// these, so a wrong rule silently loses matches.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "common/unicode.h"
#include "common/utf8.h"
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

TEST(TrLower, OnePassAgreesWithReplaceThenLowerCase) {
  // Random mixes of the two I's, Turkish and other Latin letters, Greek with and without a
  // capital sigma, separators, marks and invalid bytes.
  const std::vector<std::string> alphabet = {"I", "i", "\u0130", "\u0131", "A", "\u015e", "\u00c7", "\u00df",
                                             "\u1e9e", "\u023a", "\u03a3", "\u039f", "\u0301", " ", "\u00a0",
                                             "'", "-", "!", "\u2019", "7", "\u00b2", "\xff", "\xc4"};
  std::mt19937 rng(51);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int k = static_cast<int>(rng() % 10); k > 0; --k) text += alphabet[rng() % alphabet.size()];
    std::string dotted;
    for (char32_t cp : utf8_to_utf32(text)) dotted += utf32_to_utf8(std::u32string(1, cp == U'\u0130' ? U'i' : cp == U'I' ? U'\u0131' : cp));
    const std::string lowered = py_lower(dotted);
    ASSERT_EQ(_tr_lower(text), lowered) << testing::PrintToString(text);
    std::string spaced;  // kept characters as they are, every other one a space
    for (char32_t cp : utf8_to_utf32(lowered)) {
      const bool kept = cp == U'\'' || cp == U'-' || py_is_word_char(cp);
      spaced += kept ? utf32_to_utf8(std::u32string(1, cp)) : " ";
    }
    ASSERT_EQ(_clean_token(text), join_text(py_split(spaced), " ")) << testing::PrintToString(text);
  }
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
