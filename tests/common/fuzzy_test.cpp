#include "common/fuzzy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(FuzzyScore, KnownValues) {
  // Expected values: 100 * (1 - d / (la + lb)) with d from a longest-common-subsequence table.
  const struct {
    std::string a, b;
    double score;
  } cases[] = {
      {"this is a test", "this is a test!", 96.55172413793103},
      {"push a site", "b main rush", 36.36363636363637},  // not the gestalt ratio's 27.27
      {"\xC5\x9F" "a\xC5\x9F\xC4\xB1rt", "sasirt", 50.0},  // şaşırt: 40.0 if bytes were compared
      {"kitten", "sitting", 61.53846153846154},
      {"\xC4\xB0stanbul", "istanbul", 87.5},              // no case folding
      {"\xF0\x9F\x98\x80" "a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80", 80.0},
      {"abc", "", 0.0},
      {"", "", 100.0},
      {"same", "same", 100.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::fuzzy_score(c.a, c.b), c.score) << c.a << " / " << c.b;
    EXPECT_EQ(qv::fuzzy_score(c.b, c.a), c.score) << c.b << " / " << c.a;
  }
}

size_t reference_lcs(const std::u32string& a, const std::u32string& b) {
  std::vector<size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
  for (char32_t ca : a) {
    for (size_t j = 0; j < b.size(); ++j) cur[j + 1] = ca == b[j] ? prev[j] + 1 : std::max(prev[j + 1], cur[j]);
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Deterministic texts over a few ASCII and non-ASCII code points, so that long runs of equal
// characters make the bit-parallel addition carry across word boundaries.
std::u32string text_of(size_t n, unsigned salt) {
  const std::u32string alphabet = U"aab\u015f\u0131 \U0001F600";
  std::u32string s;
  for (size_t k = 0; k < n; ++k) s.push_back(alphabet[(k * k * 7 + k * salt + salt * 3) % alphabet.size()]);
  return s;
}

TEST(FuzzyScore, AgreesWithTableAcrossWordBoundaries) {
  const size_t lengths[] = {1, 2, 63, 64, 65, 127, 128, 129, 300};
  for (size_t la : lengths) {
    for (size_t lb : lengths) {
      const std::u32string a = text_of(la, 5);
      const std::u32string b = text_of(lb, 11);
      const size_t total = la + lb;
      const double expected = 100.0 * (1.0 - static_cast<double>(total - 2 * reference_lcs(a, b)) / total);
      EXPECT_EQ(qv::fuzzy_score(a, b), expected) << la << " x " << lb;
    }
  }
  // One character in common at the far ends of a long pattern.
  std::u32string a(130, U'x');
  a.back() = U'y';
  EXPECT_EQ(qv::fuzzy_score(a, std::u32string(U"y")), 100.0 * (1.0 - 129.0 / 131.0));
}

}  // namespace
