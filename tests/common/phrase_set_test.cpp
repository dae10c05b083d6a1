#include "common/phrase_set.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

bool plain_find(const std::string& text, const std::vector<std::string>& phrases) {
  for (const std::string& phrase : phrases) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

TEST(PhraseSet, AgreesWithSubstringSearch) {
  // Few letters, so phrases often start, overlap and end where the text does; phrases that
  // share their first two bytes, one-byte phrases and non-ASCII bytes; short lists and long.
  const std::vector<std::string> letters = {"a", "b", "s", " ", "\xC4\xB1", "\xC5\x9F"};
  const auto draw = [&](std::mt19937& rng, size_t max) {
    std::string s;
    for (size_t k = rng() % (max + 1); k > 0; --k) s += letters[rng() % letters.size()];
    return s;
  };
  std::mt19937 rng(20261230);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> phrases;
    for (size_t k = rng() % 10; k > 0; --k) phrases.push_back(draw(rng, 5));
    const qv::PhraseSet set(phrases);
    for (int t = 0; t < 8; ++t) {
      const std::string text = draw(rng, 30);
      ASSERT_EQ(set.found_in(text), plain_find(text, phrases))
          << testing::PrintToString(text) << " " << testing::PrintToString(phrases);
    }
  }
}

}  // namespace
