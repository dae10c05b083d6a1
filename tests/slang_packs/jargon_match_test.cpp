/*
 * Pins the phrase matcher from the inside out: first the text normalisation, then the exact and
 * fuzzy rules built on it, then the lookup table kept between calls, and last the beta evaluation
 * that runs the matcher over positive and negative sentences. Expected scores are written as
 * fractions so that they can be recomputed by hand. The table tests change lists in place, use
 * more lists than are kept and match from several threads, because a stale or mixed-up table would
 * show as another list's target.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "slang_packs/jargon_match.h"

namespace sp = qv::slang_packs;
using Phrases = std::vector<sp::PhrasePair>;

// Texts are spelled as UTF-8 bytes so the composed and decomposed forms stay distinct. Some
// literals are split in two, as in "\x9F" "amlar", because a hex escape swallows the hex digits
// that follow it and 'a' is one.
TEST(JargonMatch, NormalisesCaseMarksAndSpace) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"\xC4\xB0Y\xC4\xB0", "i yi"},                                   // İYİ: the combining dot becomes a space
      {"\xC4\xB0yi ak\xC5\x9F" "amlar", "i yi ak\xC5\x9F" "amlar"},   // İyi akşamlar
      {"I\xC5\x9EIK", "i\xC5\x9Fik"},                                 // IŞIK -> işik, never ı
      {"Hello, World!!", "hello world"},
      {" a\t\tb\n c ", "a b c"},
      {"a\xC2\xA0" "b", "a b"},                                       // no-break space
      {"x_y-z", "x_y z"},
      {"\xF0\x9F\x98\x80 nice", "nice"},                              // emoji
      {"e\xCC\x81t\xC3\xA9", "e t\xC3\xA9"},                          // decomposed é, then precomposed é
      {"\xE2\x85\xAB \xC2\xBD", "\xE2\x85\xBB \xC2\xBD"},             // Ⅻ lowers to ⅻ; ½ is numeric
      {"STRA\xC3\x9F" "E", "stra\xC3\x9F" "e"},                       // ß stays a word character
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},                       // ΟΣ: final sigma
  };
  for (const auto& c : cases) EXPECT_EQ(sp::normalize_jargon_text(c.in), c.out) << c.in;
}

// Lengths are judged after normalisation: "g.g" becomes "g g", three characters and long enough
// for an exact hit, while "gg" has two and gets none. Rows with threshold 0 show that a rule, not
// a low score, keeps the pair out.
TEST(JargonMatch, ExactAndFuzzyRules) {
  const struct {
    const char* what;
    std::string line;
    Phrases phrases;
    double threshold;
    // No value means no match, and the score is then expected to be 0.
    std::optional<std::string> target;
    // A fuzzy score is 200 * matching characters / both lengths together. "nice shot" (9) against
    // "nice shoot" (10) gives 1800/19, about 94.74, so it misses at 95 and hits at 90; "watch the
    // flak" (14) against "watch the flank" (15) gives 2800/29, about 96.55, and passes 95.
    double score;  // < 0: only "above 96.5" style checks below
  } cases[] = {
      {"too short", "gg", {{"gg", "good game"}}, 95.0, std::nullopt, 0.0},
      {"three characters exact", "g.g", {{"G G", "good game"}}, 95.0, "good game", 100.0},
      {"later target, first place", "RUSH B", {{"Rush B", "first"}, {"rush b!", "second"}}, 95.0, "second", 100.0},
      {"seven words exact", "one two three four five six seven", {{"One two three four five six seven", "7"}}, 95.0,
       "7", 100.0},
      {"seven words never fuzzy", "one two three four five six seve", {{"one two three four five six seven", "7"}},
       0.0, std::nullopt, 0.0},
      {"three-character source only exact", "abd", {{"abc", "x"}}, 0.0, std::nullopt, 0.0},
      {"token gap of two", "rush b now", {{"rush", "x"}}, 0.0, std::nullopt, 0.0},
      {"empty target takes no part", "rush b", {{"rush b", ""}}, 95.0, std::nullopt, 0.0},
      {"punctuation-only source takes no part", "!!!", {{"!!!", "x"}}, 95.0, std::nullopt, 0.0},
      {"no pairs", "rush b", {}, 95.0, std::nullopt, 0.0},
      {"above 100 leaves exact only", "watch the flak", {{"watch the flank", "x"}}, 100.5, std::nullopt, 0.0},
      {"first of equal scores", "abcd efgh", {{"abcd efgx", "x"}, {"abcd efgy", "y"}}, 80.0, "x", 800.0 / 9.0},
      {"nice shot misses at 95", "nice shot", {{"nice shoot", "x"}}, 95.0, std::nullopt, 0.0},
      {"nice shot hits at 90", "nice shot", {{"nice shoot", "x"}}, 90.0, "x", 1800.0 / 19.0},
      {"flak hits at 95", "watch the flak", {{"watch the flank", "x"}}, 95.0, "x", 2800.0 / 29.0},
      {"threshold 0 still needs a score above 0", "wxyz", {{"abcd", "x"}}, 0.0, std::nullopt, 0.0},
  };
  for (const auto& c : cases) {
    const auto m = sp::match_jargon_phrases(c.line, c.phrases, c.threshold);
    EXPECT_EQ(m.target, c.target) << c.what;
    EXPECT_DOUBLE_EQ(m.score, c.score) << c.what;
  }
}

// Edits one list step by step and asks again after each edit.
TEST(JargonMatch, KeptTableFollowsThePairsAsGiven) {
  // The table of a pair list is kept between calls: a changed list must answer from its own.
  Phrases phrases = {{"rush b", "first"}, {"watch the flank", "flank"}};
  EXPECT_EQ(sp::match_jargon_phrases("Rush B!", phrases).target, "first");
  // Same vector, same length, same source phrase: only the target differs, so a table recognised
  // by address, size or sources alone would still answer "first".
  phrases[0].second = "changed";
  EXPECT_EQ(sp::match_jargon_phrases("Rush B!", phrases).target, "changed");
  // Of two pairs with the same source the later target wins, so the appended pair takes over from
  // "changed".
  phrases.push_back({"rush b", "later"});
  EXPECT_EQ(sp::match_jargon_phrases("Rush B!", phrases).target, "later");
  // Removes both "rush b" pairs and leaves the flank pair alone, so an exact hit below could come
  // only from an outdated table.
  phrases.erase(phrases.begin());
  phrases.pop_back();
  EXPECT_FALSE(sp::match_jargon_phrases("Rush B!", phrases).target);
  EXPECT_EQ(sp::match_jargon_phrases("watch the flak", phrases).target, "flank");
  // More lists than the cache keeps, then the first again.
  for (int i = 0; i < 12; ++i) {
    // Built and destroyed in each round, so the next list may well sit at the same address with
    // other contents.
    const Phrases other = {{"rush b", "other " + std::to_string(i)}};
    EXPECT_EQ(sp::match_jargon_phrases("rush b", other).target, "other " + std::to_string(i));
  }
  // By now the table of this list may have been dropped; building it again has to give the same
  // answer as before the loop.
  EXPECT_EQ(sp::match_jargon_phrases("watch the flak", phrases).target, "flank");
}

TEST(JargonMatch, KeptTablesServeThreadsAtOnce) {
  // More lists than the cache keeps, matched from several threads at once: each answer is its own.
  std::vector<std::thread> threads;
  // The threads just count mismatches; the expectation is made once, on the test thread.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 200; ++i) {
        // Four threads with twelve lists each make 48 different targets, such as "2/7", so an
        // answer from another thread's list cannot pass for the right one.
        const std::string target = std::to_string(t) + "/" + std::to_string(i % 12);
        const Phrases phrases = {{"rush b", target}, {"watch the flank", "flank"}};
        if (sp::match_jargon_phrases("Rush B!", phrases).target != target) ++wrong;
      }
    });
  }
  // The threads hold a reference to the counter, so they are joined before it is read and goes out
  // of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(JargonMatch, BetaCountsRatesAndSamples) {
  const Phrases phrases = {{"rush b", "B'ye koşun"}, {"watch the flank", "yanı kolla"}};
  {
    // With no sentences there is nothing to divide by; the rates are expected to be 0.0.
    const auto r = sp::evaluate_jargon_pack_beta(phrases, {}, {});
    EXPECT_EQ(r.total, 0);
    EXPECT_EQ(r.hit_rate_pct, 0.0);
    EXPECT_EQ(r.fp_rate_pct, 0.0);
    EXPECT_TRUE(r.missed_sample.empty());
    EXPECT_TRUE(r.fp_sample.empty());
  }
  // One hit in three is 33.333..., reported with two decimals.
  EXPECT_EQ(sp::evaluate_jargon_pack_beta(phrases, {"RUSH B", "nope", "no"}, {}).hit_rate_pct, 33.33);
  EXPECT_EQ(sp::evaluate_jargon_pack_beta(phrases, {"RUSH B", "rush b!", "no"}, {}).hit_rate_pct, 66.67);
  // Halfway values on the exact binary product go to the even digit.
  for (const auto& [hits, rate] : std::vector<std::pair<int, double>>{{1, 0.12}, {3, 0.38}, {5, 0.62}}) {
    // 800 sentences make one hit worth exactly 0.125 percent, so 1, 3 and 5 hits give 0.125, 0.375
    // and 0.625, which binary doubles hold exactly. Rounding halves up would give 0.13 and 0.63
    // instead of 0.12 and 0.62.
    std::vector<std::string> negatives(800, "plain chat line");
    // The step of 7 puts the hits on separate indexes, 0 to 28 at most.
    for (int i = 0; i < hits; ++i) negatives[static_cast<size_t>(i) * 7] = "watch the flak";
    const auto r = sp::evaluate_jargon_pack_beta(phrases, {}, negatives);
    EXPECT_EQ(r.false_positives, hits);
    EXPECT_EQ(r.fp_rate_pct, rate) << hits;
    EXPECT_EQ(r.fp_sample.front().target, "yanı kolla");
    EXPECT_EQ(r.fp_sample.front().score, sp::match_jargon_phrases("watch the flak", phrases).score);  // unrounded
  }
  {
    std::vector<std::string> positives = {"rush b", "rush b"};
    for (int i = 0; i < 12; ++i) positives.push_back("miss " + std::to_string(i));
    const auto r = sp::evaluate_jargon_pack_beta(phrases, positives, {"Rush B?", "gg"}, 95.0);
    EXPECT_EQ(r.positive_total, 14);
    EXPECT_EQ(r.positive_hits, 2);  // a repeated sentence counts twice
    // Twelve sentences missed, but the sample stops at the first ten, while the counts still cover
    // the whole input.
    ASSERT_EQ(r.missed_sample.size(), 10u);
    EXPECT_EQ(r.missed_sample.front(), "miss 0");
    EXPECT_EQ(r.missed_sample.back(), "miss 9");
    EXPECT_EQ(r.total, 16);
    ASSERT_EQ(r.fp_sample.size(), 1u);  // "gg" is too short to hit
    EXPECT_EQ(r.fp_sample[0].sentence, "Rush B?");
    EXPECT_EQ(r.fp_sample[0].score, 100.0);
  }
}
