// The glossary hint and its two matchers: exact-or-stem lookup under Turkish suffixes and fuzzy
// matching of character names, with the prompt texts the translation model receives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/fuzzy.h"
#include "common/utf8.h"
#include "match_lexicon/glossary_hint.h"

namespace qv::match_lexicon {
namespace {

// Checks the prompt hint from the whole sentence down to its parts. A transcript is searched for
// word pairs, then for single words by exact or stemmed lookup, and character names that neither
// finds can still be matched by similarity. The hint is the active game's sentence, if the game is
// known, followed by the list of matches, if there are any. The later tests call the two matchers
// directly, with small hand-made maps and lists that isolate one rule at a time.
const char* const kValorantRanks =
    "Active game: Valorant (ranks: demir=Iron, bronz=Bronze, gümüş=Silver, altın=Gold, platin=Platinum, "
    "elmas=Diamond, yücelik=Ascendant, ölümsüzlük=Immortal, ölümsüz=Immortal, radyant=Radiant).";
const char* const kLolRanks =
    "Active game: League of Legends (ranks: demir=Iron, bronz=Bronze, gümüş=Silver, altın=Gold, "
    "platin=Platinum, zümrüt=Emerald, elmas=Diamond, ustalık=Master, üstatlık=Grandmaster, "
    "şampiyonluk=Challenger, çelincır=Challenger, çelencır=Challenger).";
const char* const kMatched = "Matched game names/ranks (MUST preserve exact spelling/rank): ";

// Adds the fixed opening and the closing full stop, so the tests spell out only the entries
// between them.
std::string matched(const std::string& list) { return kMatched + list + "."; }

CharacterCandidate candidate(const std::string& normalized, const std::string& canonical) {
  return make_character_candidate(normalized, canonical);
}

TEST(GlossaryHint, WorkedExampleWithAndWithoutGame) {
  // One transcript for every kind of match: an apostrophe suffix, a plain suffix, a suffixed rank,
  // a word pair and a misspelt name. The pair heads the expected list although it comes later in
  // the text, because pairs are collected before single words.
  const std::string transcript = "Jett'i gördüm, Sageyi elmasta gördüm, pik atıyor; deadlok nerede?";
  const std::string found = matched(
      "'pik atıyor' -> peeking (tactical-term); 'jett'i' -> Jett (character); 'sageyi' -> Sage (character); "
      "'elmasta' -> elmas -> Diamond (rank); 'deadlok' -> Deadlock (fuzzy-character)");
  EXPECT_EQ(build_glossary_prompt_hint(transcript, "valorant"), std::string(kValorantRanks) + " " + found);
  // Without a game the same matches are found and only the opening sentence is missing.
  EXPECT_EQ(build_glossary_prompt_hint(transcript), found);
}

TEST(GlossaryHint, ActiveGameSentenceAlone) {
  EXPECT_EQ(build_glossary_prompt_hint(""), "");
  EXPECT_EQ(build_glossary_prompt_hint(std::nullopt), "");
  EXPECT_EQ(build_glossary_prompt_hint("", "valo"), kValorantRanks);
  // Punctuation alone yields no words, so only the game's sentence is left.
  EXPECT_EQ(build_glossary_prompt_hint("!!! ...", "valo"), kValorantRanks);
  // This game's sentence carries no list of ranks.
  EXPECT_EQ(build_glossary_prompt_hint(std::nullopt, "rust"), "Active game: Rust.");
  // An unknown profile gives no sentence and no active map.
  EXPECT_EQ(build_glossary_prompt_hint("", "Minecraft"), "");
  EXPECT_EQ(build_glossary_prompt_hint("merhaba nasılsın", "Minecraft"), "");
}

TEST(GlossaryHint, TokenLengthRulesPerMap) {
  // 2 code points: the active game's map only.
  EXPECT_EQ(build_glossary_prompt_hint("mf geliyor"), "");
  // The same two-letter word gave nothing above, where no game was named. Now it is looked up in
  // the active game's own map.
  EXPECT_EQ(build_glossary_prompt_hint("mf geliyor", "League of Legends"),
            std::string(kLolRanks) + " " + matched("'mf' -> Miss Fortune (alias->character)"));
  // 3 code points reach the global map.
  EXPECT_EQ(build_glossary_prompt_hint("kat orada"), matched("'kat' -> Katarina (alias->character)"));
  // A 1-code-point token only inside a bigram.
  EXPECT_EQ(build_glossary_prompt_hint("d va ult"), matched("'d va' -> D.Va (character)"));
}

TEST(GlossaryHint, StopwordsNeverMatchAsTokens) {
  EXPECT_EQ(build_glossary_prompt_hint("merdiven ekip herkes"), "");
  // The word is also refused by the matcher itself, so the empty hint does not rest on a filter in
  // front of it.
  EXPECT_EQ(_match_token_or_stem("ekip", detail::lexicon().GLOBAL_EXACT), nullptr);
}

TEST(GlossaryHint, BigramsOverlapAndConsumeEvenWhenDeduplicated) {
  // Pairs overlap: "pik" ends the first and starts the second, and both are reported.
  EXPECT_EQ(build_glossary_prompt_hint("spawn pik atıyor"),
            matched("'spawn pik' -> spawn peek (enemy peeking spawn) (tactical-term); "
                    "'pik atıyor' -> peeking (tactical-term)"));
  // The second "pik atıyor" is a duplicate, yet its tokens are consumed: "pik" alone is not
  // reported as "peek".
  EXPECT_EQ(build_glossary_prompt_hint("pik atıyor pik atıyor"), matched("'pik atıyor' -> peeking (tactical-term)"));
  // The trailing "pik" belongs to no known pair, so it is free to match by itself.
  EXPECT_EQ(build_glossary_prompt_hint("pik atıyor pik"),
            matched("'pik atıyor' -> peeking (tactical-term); 'pik' -> peek (tactical-term)"));
}

// Duplicates are judged by canonical name and kind together. "jetti" stems to the same name and
// kind as "jett" and is dropped, while "cett" gives the same name as an alias and stays.
TEST(GlossaryHint, SameCanonicalOncePerKind) {
  // Jett twice as character, once more under another kind.
  EXPECT_EQ(build_glossary_prompt_hint("jett jetti cett", "valorant"),
            std::string(kValorantRanks) + " " +
                matched("'jett' -> Jett (character); 'cett' -> Jett (alias->character)"));
}

TEST(GlossaryHint, MaxMatchesCapsTheList) {
  const std::string transcript = "jett sage omen deadlok";
  // Matches are kept in the order they are found until the cap is reached, so "omen" and "deadlok"
  // are left out.
  EXPECT_EQ(build_glossary_prompt_hint(transcript, std::nullopt, 2),
            matched("'jett' -> Jett (character); 'sage' -> Sage (character)"));
  for (int cap : {0, -1}) EXPECT_EQ(build_glossary_prompt_hint(transcript, std::nullopt, cap), "") << cap;
  // The cap limits the matches alone; the game's sentence is still written.
  EXPECT_EQ(build_glossary_prompt_hint(transcript, "valorant", 0), kValorantRanks);
}

TEST(GlossaryHint, ApostropheNamesReachOnlyThroughFuzzy) {
  EXPECT_EQ(build_glossary_prompt_hint("Bel'Veth geldi", "lol"),
            std::string(kLolRanks) + " " + matched("'bel'veth' -> Bel'Veth (fuzzy-character)"));
  // The exact-or-stem lookup finds nothing for the full name with its apostrophe, so the match
  // above can come only from the similarity step.
  EXPECT_EQ(_match_token_or_stem("bel'veth", detail::lexicon().GLOBAL_EXACT), nullptr);
}

TEST(MatchTokenOrStem, ExactApostropheAndSuffixRules) {
  // The keys are chosen to compete. "sag" would match "sagda" if three-letter stems were allowed,
  // and "abcdn" and "abcd" both fit "abcdna", once with the suffix "a" and once with "na".
  OrderedMap<GameTermEntry> map;
  map.insert_or_assign("sage", {"Sage", "character"});
  map.insert_or_assign("sag", {"Sag", "character"});
  map.insert_or_assign("abcdn", {"Long", "character"});
  map.insert_or_assign("abcd", {"Short", "character"});
  map.insert_or_assign("ekip", {"Squad", "character"});  // a stopword as key
  // The matcher returns a null pointer when nothing fits, which is turned into readable text for
  // the table.
  const auto canon = [&](std::string_view tok) -> std::string {
    const GameTermEntry* e = _match_token_or_stem(tok, map);
    return e ? e->canonical : "<none>";
  };
  struct Row {
    std::string tok, expected;
  };
  // An apostrophe decides the cut by itself, whatever follows it, while a word without one must
  // end in a known suffix. "sagelerden" is cut to "sage" plus "lerden"; "saga" is too short to be
  // cut at all. A stopword is refused even when it is a key of the map.
  const Row rows[] = {
      {"sage", "Sage"},
      {"sage'e", "Sage"},      // part before the apostrophe
      {"sage 'e", "Sage"},     // surrounding space removed
      {"sagea", "Sage"},       // 5 code points: cut 4 + 1
      {"sageyi", "Sage"},      // form 6
      {"sagelerden", "Sage"},  // form 2
      {"sageler", "Sage"},
      {"sagex", "<none>"},     // "x" is no suffix
      {"saga", "<none>"},      // 4 code points: never stemmed
      {"sagda", "<none>"},     // the stem keeps at least 4 code points
      {"abcdna", "Long"},      // longest qualifying stem first
      {"abcdne", "Long"},
      {"ekip", "<none>"},
      {"ekip'e", "<none>"},    // a stopword before the apostrophe
      {"", "<none>"},
  };
  for (const Row& row : rows) EXPECT_EQ(canon(row.tok), row.expected) << row.tok;
}

TEST(TrSuffix, AcceptsTheSixFormsOnly) {
  const char* accepted[] = {"lar", "ların", "larn", "larda", "lardan", "ları", "larım", "larm", "ler", "lerin",
                            "lerde", "leri", "lerim", "da", "ten", "nde", "sta", "ı", "in", "sün", "a", "ye",
                            "na", "yı", "ım", "üz", "yim"};
  // The whole string must be a suffix, so a trailing space or mark fails. Capitals fail too, which
  // means words have to be lowered before they get here. "lerı" mixes front and back vowels and is
  // refused, while "leri" is accepted.
  const char* rejected[] = {"", "x", "lerı", "sa", "lardın", "I", "A", "ya ", "yiz!"};
  for (const char* s : accepted) EXPECT_TRUE(detail::TR_SUFFIX_RE().matches(s)) << s;
  for (const char* s : rejected) EXPECT_FALSE(detail::TR_SUFFIX_RE().matches(s)) << s;
}

TEST(FuzzyMatchChar, ThresholdLengthGapAndTies) {
  const std::vector<CharacterCandidate> one = {candidate("deadlock", "Deadlock")};
  // Seven letters agree out of 7 + 8 = 15 in both words, so the score is 200 * 7 / 15 = 93.333.
  const double score = fuzzy_score("deadlok", "deadlock");
  EXPECT_NEAR(score, 93.333, 0.001);
  EXPECT_EQ(_fuzzy_match_char("deadlok", one, score), "Deadlock");
  // The threshold is inclusive: a score equal to it was accepted above, and the next larger double
  // refuses it.
  EXPECT_EQ(_fuzzy_match_char("deadlok", one, std::nextafter(score, 200.0)), std::nullopt);

  // The threshold of 0 takes the score out of play, so the length gap alone decides.
  const std::vector<CharacterCandidate> short_name = {candidate("abcde", "Five")};
  EXPECT_EQ(_fuzzy_match_char("abcdefg", short_name, 0.0), "Five");           // gap 2 is scored
  EXPECT_EQ(_fuzzy_match_char("abcdefgh", short_name, 0.0), std::nullopt);    // gap 3 is skipped

  const std::vector<CharacterCandidate> tie = {candidate("abcdx", "First"), candidate("abcdy", "Second")};
  // Both names differ from the word in one letter and score the same. The earlier one wins, so the
  // order of the list matters.
  EXPECT_EQ(_fuzzy_match_char("abcdz", tie, 50.0), "First");

  const std::vector<CharacterCandidate> stop = {candidate("merdiven", "Stairs")};
  EXPECT_EQ(_fuzzy_match_char("merdiven", stop, 0.0), std::nullopt);  // stopword
  EXPECT_EQ(_fuzzy_match_char("abcd", short_name, 0.0), std::nullopt);  // under 5 code points
}

TEST(FuzzyMatchChar, SkippingHopelessCandidatesChangesNoResult) {
  // The plain scan, scoring every candidate within 2 code points.
  const auto reference = [](const std::string& tok, const std::vector<CharacterCandidate>& list, double threshold) {
    // Lengths are counted in code points and not bytes, since Turkish letters take two bytes in
    // UTF-8.
    const size_t n = utf8_length(tok);
    double best = 0.0;
    std::optional<std::string> name;
    for (const CharacterCandidate& c : list) {
      const size_t m = c.normalized_cps.size();
      if ((m > n ? m - n : n - m) > 2) continue;
      const double s = fuzzy_score(tok, c.normalized);
      // The strict comparison keeps the first of equal scores, which the function under test has
      // to match.
      if (s >= threshold && s > best) best = s, name = c.canonical;
    }
    return name;
  };
  const auto& global = detail::lexicon().global_char_pairs;
  // A fixed seed makes each run try the same words, so a failure can be repeated. The unsigned
  // arithmetic wraps by definition.
  unsigned seed = 7;
  for (int i = 0; i < 600; ++i) {
    // Mutate a real name: drop, swap or replace a letter, so many land near the thresholds.
    std::u32string tok = global[(seed = seed * 1103515245u + 12345u) % global.size()].normalized_cps;
    // Different bits of one number choose the kind of change and its place. A swap chosen at the
    // last letter has no right neighbour and becomes a replacement.
    const unsigned op = (seed >> 8) % 3, at = (seed >> 12) % tok.size();
    if (op == 0) tok.erase(at, 1);
    else if (op == 1 && at + 1 < tok.size()) std::swap(tok[at], tok[at + 1]);
    else tok[at] = U'a' + (seed >> 16) % 26;
    const std::string text = utf32_to_utf8(tok);
    // The function refuses short words and stopwords before it scores anything, and the plain scan
    // has no such rule, so these words would differ for another reason.
    if (tok.size() < 5 || detail::is_common_stopword(text)) continue;
    for (double threshold : {86.0, 91.0}) {
      EXPECT_EQ(_fuzzy_match_char(text, global, threshold), reference(text, global, threshold)) << text;
    }
  }
}

}  // namespace
}  // namespace qv::match_lexicon
