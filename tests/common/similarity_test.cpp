#include "common/similarity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Expected values below are Python's difflib.SequenceMatcher(None, a, b).ratio(), computed once.

std::string repeat_word(const std::string& word, int times) {
  std::string s;
  for (int k = 0; k < times; ++k) s += (k ? " " : "") + word;
  return s;
}

TEST(SimilarityRatio, OrderOfTextsAndSmallCases) {
  const struct {
    std::string a, b;
    double ratio;
  } cases[] = {
      {"tide", "diet", 0.25},
      {"diet", "tide", 0.5},
      {"", "", 1.0},
      {"abc", "", 0.0},
      {"", "abc", 0.0},
      {"abcd", "abce", 0.75},
      {"abc", "abd", 2.0 * 2 / 6},
      // 25 characters sharing their first 18; the last 7 occur nowhere in the other text.
      {"abcdefghijklmnopqr1234567", "abcdefghijklmnopqrUVWXYZ!", 0.72},
      // Code points, not bytes: ş and s share nothing, ç and ş share a lead byte.
      {"\xC5\x9F" "a\xC5\x9F", "\xC3\xA7" "a\xC3\xA7", 2.0 * 1 / 6},
      {"\xC5\x9F" "ey", "sey", 2.0 * 2 / 6},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::similarity_ratio(c.a, c.b), c.ratio) << c.a << " / " << c.b;
}

TEST(SimilarityRatio, PopularCharactersOfLongSecondText) {
  const std::string stored209 = repeat_word("ab", 70);
  const std::string stored197 = repeat_word("ab", 66);
  ASSERT_EQ(stored209.size(), 209u);
  ASSERT_EQ(stored197.size(), 197u);
  // Every character of the 209-character text is popular: no block can be found, and the
  // first characters differ, so nothing extends.
  EXPECT_EQ(qv::similarity_ratio("X" + stored209.substr(1), stored209), 0.0);
  EXPECT_EQ(qv::similarity_ratio("X" + stored197.substr(1), stored197), 0.9949238578680203);
  // Only the second text's frequencies count.
  EXPECT_EQ(qv::similarity_ratio("xb ab ab", stored209), 0.0);
  EXPECT_EQ(qv::similarity_ratio(stored209, "xb ab ab"), 0.06451612903225806);
  // With no block found, an equal run at the start of both ranges is the block.
  EXPECT_EQ(qv::similarity_ratio(stored209, stored209), 1.0);
}

// Pseudo-random texts, reproduced exactly in the Python that computed the expected ratios.
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : x_(seed) {}
  uint64_t next() {
    x_ = (x_ * 1103515245 + 12345) % (uint64_t{1} << 31);
    return x_ >> 8;
  }

 private:
  uint64_t x_;
};

std::u32string generate(Lcg& rng, const std::u32string& alphabet, size_t n) {
  std::u32string s;
  for (size_t k = 0; k < n; ++k) s.push_back(alphabet[rng.next() % alphabet.size()]);
  return s;
}

// Drops, replaces and inserts characters of `a` at random.
std::u32string mutate(Lcg& rng, const std::u32string& alphabet, const std::u32string& a) {
  std::u32string out;
  for (char32_t ch : a) {
    const uint64_t v = rng.next() % 12;
    if (v == 0) continue;
    if (v == 1) {
      out.push_back(alphabet[rng.next() % alphabet.size()]);
      continue;
    }
    if (v == 2) out.push_back(alphabet[rng.next() % alphabet.size()]);
    out.push_back(ch);
  }
  return out;
}

TEST(SimilarityRatio, MatchesDifflibOnGeneratedTexts) {
  // Skewed Turkish-like letters: past 200 characters most of them become popular.
  const std::u32string narrow = U"     eeeaaarrnnlk bcdfghijmopqstuvwxyz\u00e7\u015f\u011f\u00fc\u00f6\u0131\u0130\U0001F600";
  // Cyrillic block plus frequent blanks: only the blanks and "e" become popular.
  std::u32string wide = U"    ee";
  for (char32_t c = 0x400; c < 0x500; ++c) wide.push_back(c);
  ASSERT_EQ(narrow.size(), 46u);
  ASSERT_EQ(wide.size(), 262u);

  const struct {
    uint64_t seed;
    size_t n;
    bool similar;
    const std::u32string* alphabet;
    double ab, ba;
  } cases[] = {
      {1, 30, true, &narrow, 0.9180327868852459, 0.9180327868852459},
      {2, 30, false, &narrow, 0.23333333333333334, 0.23333333333333334},
      {3, 120, true, &narrow, 0.8607594936708861, 0.8607594936708861},
      {4, 199, true, &narrow, 0.8396946564885496, 0.8396946564885496},
      {5, 200, true, &narrow, 0.6583541147132169, 0.6533665835411472},
      {6, 250, false, &narrow, 0.028, 0.028},
      {7, 300, true, &narrow, 0.13, 0.12333333333333334},
      {8, 400, true, &narrow, 0.012626262626262626, 0.10858585858585859},
      {9, 400, false, &narrow, 0.015, 0.025},
      {10, 500, true, &narrow, 0.04558969276511397, 0.011892963330029732},
      {11, 400, true, &wide, 0.8316582914572864, 0.8366834170854272},
      {12, 300, true, &wide, 0.831946755407654, 0.831946755407654},
      {13, 250, false, &wide, 0.076, 0.04},
  };
  for (const auto& c : cases) {
    Lcg rng(c.seed);
    const std::u32string a = generate(rng, *c.alphabet, c.n);
    const std::u32string b = c.similar ? mutate(rng, *c.alphabet, a) : generate(rng, *c.alphabet, c.n);
    EXPECT_EQ(qv::similarity_ratio(a, b), c.ab) << "seed " << c.seed;
    EXPECT_EQ(qv::similarity_ratio(b, a), c.ba) << "seed " << c.seed << " reversed";
  }
}

}  // namespace

namespace {

TEST(SimilarityRatio, ThresholdAnswerAgreesWithTheRatio) {
  const std::u32string letters = U"    eeaarnlkbcdmstu\u00e7\u015f\u011f\u0131";
  std::vector<std::pair<std::u32string, std::u32string>> pairs = {{U"", U""}, {U"abc", U""}, {U"abcd", U"abce"}};
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    Lcg rng(seed);
    const size_t n = 3 + seed * 7;
    const std::u32string a = generate(rng, letters, n);
    pairs.emplace_back(a, seed % 2 ? mutate(rng, letters, a) : generate(rng, letters, n + seed % 5));
  }
  for (const auto& [a, b] : pairs) {
    const double r = qv::similarity_ratio(a, b);
    for (double t : {0.0, 0.5, 0.72, 1.0, r, std::nextafter(r, 2.0), std::nextafter(r, -1.0)}) {
      EXPECT_EQ(qv::similarity_ratio_at_least(a, b, t), r >= t) << a.size() << " " << b.size() << " t=" << t;
    }
  }
}

}  // namespace
