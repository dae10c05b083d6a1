// The constant tables and the indexes built from them: a slip in a table or in the writer order
// changes which game keeps a shared term, so the counts and the precedence rows pin both.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "match_lexicon/lexicon_index.h"

namespace qv::match_lexicon {
namespace {

const LexiconIndexes& idx() { return detail::lexicon(); }

// Looks up one game's index by its exact roster name. A missing key is recorded as a failure, but
// the test goes on with an empty index, so the checks that follow fail normally instead of
// dereferencing null.
const GameTermIndex& game(std::string_view key) {
  const GameTermIndex* index = idx().GAME_INDEX.find(key);
  EXPECT_NE(index, nullptr) << key;
  // Static because the function returns a reference: a local fallback would be gone by the time
  // the caller reads it.
  static const GameTermIndex empty;
  return index ? *index : empty;
}

// The row order matters as well as the numbers, since each roster is compared with the row at the
// same position. Inserting a game in the middle therefore shifts every later comparison.
TEST(LexiconTables, RosterSizesAsListed) {
  struct Size {
    std::string_view game;
    size_t characters, ranks, aliases;
  };
  const Size sizes[] = {
      {"Rainbow Six Siege", 75, 9, 66},         {"Valorant", 27, 10, 33},
      {"Counter-Strike 2", 15, 12, 11},         {"Apex Legends", 27, 10, 25},
      {"League of Legends", 170, 12, 41},       {"Overwatch 2 / Marvel Rivals", 79, 12, 29},
      {"Dota 2", 129, 8, 11},                   {"Call of Duty / Warzone", 13, 9, 5},
      {"Fortnite", 8, 9, 3},                    {"PUBG", 14, 7, 6},
      {"Escape from Tarkov", 29, 2, 8},         {"Rust", 13, 0, 5},
      {"GTA V / FiveM RP", 11, 7, 5},
  };
  // Fatal on purpose: the loop indexes sizes by roster position and would run past its end if the
  // tables had more games than rows.
  ASSERT_EQ(GAME_ROSTERS.size(), std::size(sizes));
  for (size_t i = 0; i < GAME_ROSTERS.size(); ++i) {
    const GameRoster& r = GAME_ROSTERS[i];
    EXPECT_EQ(r.game, sizes[i].game);
    EXPECT_EQ(r.characters.size(), sizes[i].characters) << r.game;
    EXPECT_EQ(r.ranks.size(), sizes[i].ranks) << r.game;
    EXPECT_EQ(r.phonetic_aliases.size(), sizes[i].aliases) << r.game;
    for (auto name : r.characters) EXPECT_FALSE(name.empty()) << r.game;
    for (auto rank : r.ranks) EXPECT_FALSE(rank.turkish.empty() || rank.english.empty()) << r.game;
    for (auto alias : r.phonetic_aliases) EXPECT_FALSE(alias.key.empty() || alias.value.empty()) << r.game;
  }
  // The first and last names pin the ends of a roster, which a size alone cannot do if two entries
  // are swapped. Index 15 of the fifth roster pins a position in the middle, with a name that
  // contains an apostrophe.
  EXPECT_EQ(GAME_ROSTERS[0].characters.front(), "Sledge");
  EXPECT_EQ(GAME_ROSTERS[0].characters.back(), "Skopos");
  EXPECT_EQ(GAME_ROSTERS[4].characters[15], "Bel'Veth");
}

TEST(LexiconTables, SideTablesAreFullAndStopwordsSorted) {
  // std::array fills missing initialisers with empty views; none may be empty.
  for (const TermPair& p : detail::GAME_ALIASES) EXPECT_FALSE(p.key.empty() || p.value.empty());
  for (const TermPair& p : detail::UNIVERSAL_TACTICAL_ALIASES) EXPECT_FALSE(p.key.empty() || p.value.empty());
  for (auto w : detail::COMMON_STOPWORDS) EXPECT_FALSE(w.empty());
  // The predicate reports the first neighbour that is not strictly greater, so a duplicate
  // stopword fails just like one out of order. The comparison is by bytes, which puts words
  // starting with a non-ASCII letter such as "şunu" after those starting with an ASCII letter.
  EXPECT_TRUE(std::adjacent_find(detail::COMMON_STOPWORDS.begin(), detail::COMMON_STOPWORDS.end(),
                                 [](auto a, auto b) { return a >= b; }) == detail::COMMON_STOPWORDS.end());
  EXPECT_EQ(detail::GAME_ALIASES.back().key, "gta 5");
  EXPECT_EQ(detail::UNIVERSAL_TACTICAL_ALIASES.back().value, "potato aim / bad aim");
  for (std::string_view w : {"adam", "don't", "amınakoyim", "şunu", "merdiven"}) {
    EXPECT_TRUE(detail::is_common_stopword(w)) << w;
  }
  EXPECT_FALSE(detail::is_common_stopword("jett"));
}

// Iterating GAME_INDEX must give the games in roster order, not alphabetical order: Valorant comes
// before Counter-Strike 2. That order decides which game is the earliest writer in the global map.
TEST(LexiconIndexes, GameIndexInRosterOrderAndFuzzyCandidatesCounted) {
  std::vector<std::string> keys;
  for (const auto& [key, index] : idx().GAME_INDEX) keys.push_back(key);
  ASSERT_EQ(keys.size(), GAME_ROSTERS.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], GAME_ROSTERS[i].game);

  // A total over all games, so adding or removing a character of five or more letters changes it,
  // while a short or multi-word name does not.
  EXPECT_EQ(idx().GLOBAL_FUZZY_CHARS.size(), 381u);
  // global_char_pairs runs parallel to GLOBAL_FUZZY_CHARS, with the same position meaning the same
  // character. The sizes are asserted first because the loop indexes both lists with one counter.
  ASSERT_EQ(idx().global_char_pairs.size(), idx().GLOBAL_FUZZY_CHARS.size());
  for (size_t i = 0; i < idx().global_char_pairs.size(); ++i) {
    EXPECT_EQ(idx().global_char_pairs[i].normalized, idx().GLOBAL_FUZZY_CHARS[i].normalized);
    EXPECT_EQ(idx().global_char_pairs[i].canonical, idx().GLOBAL_FUZZY_CHARS[i].canonical);
  }
  // A name shared by two games stays in the fuzzy list once per game: Valkyrie is in both Rainbow
  // Six Siege and Apex Legends. The global exact map, in contrast, has room for just one of them.
  const auto valkyries = std::count_if(idx().GLOBAL_FUZZY_CHARS.begin(), idx().GLOBAL_FUZZY_CHARS.end(),
                                       [](const FuzzyCharacterEntry& e) { return e.normalized == "valkyrie"; });
  EXPECT_EQ(valkyries, 2);
  EXPECT_EQ(idx().GLOBAL_FUZZY_CHARS.front(), (FuzzyCharacterEntry{"sledge", "Sledge", "Rainbow Six Siege"}));
}

TEST(LexiconIndexes, CounterStrikeMap) {
  const GameTermIndex& cs = game("Counter-Strike 2");
  // Tallies the entries by kind. The three expected counts add up to the map size, 14 + 20 + 11 =
  // 45, so an entry of some fourth kind would be noticed.
  std::map<std::string, int> kinds;
  for (const auto& [term, entry] : cs.exact) kinds[entry.kind]++;
  EXPECT_EQ(cs.exact.size(), 45u);
  // The roster lists 15 characters but 14 entries keep this kind, and 12 ranks with a Turkish and
  // an English term each could give 24 entries but leave 20. Terms that coincide share one entry,
  // and the last writer sets its kind.
  EXPECT_EQ(kinds["character"], 14);
  EXPECT_EQ(kinds["rank"], 20);
  EXPECT_EQ(kinds["alias->character"], 11);
  // Aliases replace the English rank entries of the same terms.
  EXPECT_EQ(*cs.exact.find("gold nova"), (GameTermEntry{"Gold Nova", "alias->character"}));
  EXPECT_EQ(*cs.exact.find("supreme"), (GameTermEntry{"Supreme", "alias->character"}));
  std::vector<std::string> chars;
  for (const CharacterCandidate& c : cs.chars) chars.push_back(c.normalized);
  // The candidates keep roster order and are stored in cleaned form. "ak-47" and "entry" sit
  // exactly on the five-character limit, and the hyphen does not split a word.
  EXPECT_EQ(chars, (std::vector<std::string>{"deagle", "ak-47", "m4a1-s", "galil", "famas", "entry", "lurker",
                                             "awper", "t-side", "faceit", "premier"}));
}

// When several games or tables offer the same term, the first one written stays. Characters go in
// before aliases, so "kapkan" is filed as a character here although the game's own map files it as
// an alias. Among games, roster order decides: "ölümsüz" is a rank in both Valorant and Dota 2 and
// stays with Valorant.
TEST(LexiconIndexes, GlobalExactKeepsTheEarliestWriter) {
  struct Row {
    std::string term;
    GlossaryIndexEntry entry;
  };
  // Rank rows show the Turkish term with its English name after an arrow, and the game "*" marks a
  // tactical term that belongs to no single game. "KAY/O" is found under "kay o" because the slash
  // becomes a space, and "Illaoi" under "ıllaoi" because of the Turkish lower-casing.
  const Row rows[] = {
      {"ash", {"Ash", "character", "Rainbow Six Siege"}},
      {"valkyrie", {"Valkyrie", "character", "Rainbow Six Siege"}},
      {"twitch", {"Twitch", "character", "Rainbow Six Siege"}},
      {"echo", {"Echo", "character", "Rainbow Six Siege"}},
      {"lion", {"Lion", "character", "Rainbow Six Siege"}},
      {"phoenix", {"Phoenix", "character", "Valorant"}},
      {"viper", {"Viper", "character", "Valorant"}},
      {"ashe", {"Ashe", "character", "League of Legends"}},
      {"storm", {"Storm", "character", "Overwatch 2 / Marvel Rivals"}},
      {"bronz", {"bronz -> Bronze", "rank", "Rainbow Six Siege"}},
      {"şampiyon", {"şampiyon -> Champion", "rank", "Rainbow Six Siege"}},
      {"demir", {"demir -> Iron", "rank", "Valorant"}},
      {"usta", {"usta -> Master", "rank", "Apex Legends"}},
      {"ölümsüz", {"ölümsüz -> Immortal", "rank", "Valorant"}},
      {"kapkan", {"Kapkan", "character", "Rainbow Six Siege"}},
      {"lejyon", {"Lesion", "alias->character", "Rainbow Six Siege"}},
      {"pik atıyor", {"peeking", "tactical-term", "*"}},
      {"lem", {"Legendary Eagle Master", "alias->character", "Counter-Strike 2"}},
      {"kay o", {"KAY/O", "character", "Valorant"}},
      {"ıllaoi", {"Illaoi", "character", "League of Legends"}},
  };
  for (const Row& row : rows) {
    const GlossaryIndexEntry* got = idx().GLOBAL_EXACT.find(row.term);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(got, nullptr) << row.term;
    EXPECT_EQ(*got, row.entry) << row.term;
  }
  // English rank names never enter the global map.
  EXPECT_EQ(idx().GLOBAL_EXACT.find("ıron"), nullptr);
  EXPECT_EQ(idx().GLOBAL_EXACT.find("bronze"), nullptr);
}

// Within one game a later write replaces an earlier one, and aliases come last, so "kapkan" and
// "azami" end up as aliases. Turkish rank terms are written after the English ones: both spellings
// of Top 500 clean to "top 500", and the entry that stays is the arrow form.
TEST(LexiconIndexes, GameMapsLetTheLaterWriterWin) {
  struct Row {
    std::string game, term;
    GameTermEntry entry;
  };
  // "lejyon" gives Legion Square here, while the global map gives Lesion from Rainbow Six Siege
  // for the same term. A lookup that knows the game can therefore answer differently from one that
  // does not.
  const Row rows[] = {
      {"Rainbow Six Siege", "kapkan", {"Kapkan", "alias->character"}},
      {"Rainbow Six Siege", "azami", {"Azami", "alias->character"}},
      {"Rainbow Six Siege", "ıq", {"IQ", "character"}},
      {"Valorant", "reyna", {"Reyna", "alias->character"}},
      {"Valorant", "ıron", {"Iron", "rank"}},
      {"Valorant", "ımmortal", {"Immortal", "rank"}},
      {"Dota 2", "ölümsüz", {"ölümsüz -> Immortal", "rank"}},
      {"GTA V / FiveM RP", "lejyon", {"Legion Square", "alias->character"}},
      {"Overwatch 2 / Marvel Rivals", "top 500", {"top 500 -> Top 500", "rank"}},
      {"Overwatch 2 / Marvel Rivals", "one above all", {"one above all -> One Above All", "rank"}},
      {"Apex Legends", "valkyrie", {"Valkyrie", "character"}},
  };
  for (const Row& row : rows) {
    const GameTermEntry* got = game(row.game).exact.find(row.term);
    ASSERT_NE(got, nullptr) << row.game << " / " << row.term;
    EXPECT_EQ(*got, row.entry) << row.game << " / " << row.term;
  }
  // Rust: characters and aliases only.
  EXPECT_EQ(game("Rust").exact.size(), 17u);  // the alias "outpost" refiles a character
}

// Length and word count are judged on the cleaned name, not on the name as written. "KAY/O" has
// five characters but cleans to the two words "kay o", and "D.Va" becomes "d va". Apostrophes and
// hyphens stay inside a word, so "Benny's" and "AK-47" qualify.
TEST(LexiconIndexes, FuzzyCandidatesAreSingleWordsOfFiveOrMore) {
  const auto is_candidate = [](std::string_view game_key, std::string_view name) {
    const auto& chars = game(game_key).chars;
    return std::any_of(chars.begin(), chars.end(), [&](const CharacterCandidate& c) { return c.canonical == name; });
  };
  EXPECT_FALSE(is_candidate("Rainbow Six Siege", "Ash"));
  EXPECT_FALSE(is_candidate("Rainbow Six Siege", "IQ"));
  EXPECT_FALSE(is_candidate("Valorant", "Sage"));
  EXPECT_FALSE(is_candidate("Valorant", "KAY/O"));
  EXPECT_FALSE(is_candidate("Apex Legends", "Mad Maggie"));
  EXPECT_FALSE(is_candidate("Overwatch 2 / Marvel Rivals", "D.Va"));
  EXPECT_TRUE(is_candidate("Counter-Strike 2", "AK-47"));
  EXPECT_TRUE(is_candidate("League of Legends", "Bel'Veth"));
  EXPECT_TRUE(is_candidate("League of Legends", "Illaoi"));
  EXPECT_TRUE(is_candidate("Overwatch 2 / Marvel Rivals", "Torbjörn"));
  EXPECT_TRUE(is_candidate("GTA V / FiveM RP", "Benny's"));
}

// Building again must not depend on state left by the first build. The fuzzy lists are compared
// entry by entry, including their order, the exact maps by size.
TEST(LexiconIndexes, RebuildGivesTheSameIndexes) {
  const LexiconIndexes again = _build_indexes();
  EXPECT_EQ(again.GLOBAL_EXACT.size(), idx().GLOBAL_EXACT.size());
  EXPECT_EQ(again.GLOBAL_FUZZY_CHARS, idx().GLOBAL_FUZZY_CHARS);
}

// Input is cleaned, then compared whole with aliases and game names, then searched for a name
// contained in it. Absent, blank and punctuation-only input all give no game.
TEST(NormalizeGameProfileKey, ResolvesAliasesKeysAndContainedNames) {
  struct Row {
    std::optional<std::string> input;
    std::optional<std::string> expected;
  };
  // Containment ignores word boundaries: "Trust me" holds "rust" and so gives Rust. "docs good"
  // holds "cs go", but the stored alias has a colon, so it matches nothing. For the same reason
  // "Play CS:GO" fails: its cleaned text has lost the colon that the stored key still has.
  const Row rows[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"!!!", std::nullopt},
      {"R6", "Rainbow Six Siege"},
      {"  r6  ", "Rainbow Six Siege"},
      {"r6!!", "Rainbow Six Siege"},
      {"VALORANT", "Valorant"},
      {"LoL", "League of Legends"},
      {"GTA 5", "GTA V / FiveM RP"},
      {"Marvel Rivals", "Overwatch 2 / Marvel Rivals"},
      {"RAINBOW SIX SIEGE", std::nullopt},  // capital I lowers to dotless ı
      {"Counter-Strike 2 (CS2)", "Counter-Strike 2"},
      {"Overwatch 2 / Marvel Rivals", "Overwatch 2 / Marvel Rivals"},
      {"Call of Duty / Warzone", "Call of Duty / Warzone"},
      {"GTA V / FiveM RP", "GTA V / FiveM RP"},
      {"PUBG: Battlegrounds", "PUBG"},
      {"CoD Mobile", "Call of Duty / Warzone"},
      {"Dota Underlords", "Dota 2"},
      {"Marvel Rivals Season 2", "Overwatch 2 / Marvel Rivals"},
      {"Left 4 Dead 2", "Escape from Tarkov"},  // contains "eft"
      {"Trust me", "Rust"},
      {"Minecraft", std::nullopt},
      {"Escape from Tarkov", "Escape from Tarkov"},
      // Alias keys are compared cleaned, so the punctuated short name resolves...
      {"CS:GO", "Counter-Strike 2"},
      {"cs go", "Counter-Strike 2"},
      // ...while containment still uses the keys as stored.
      {"Play CS:GO", std::nullopt},
      {"docs good", std::nullopt},
  };
  for (const Row& row : rows) {
    // Keeps an absent input absent instead of turning it into empty text, so the two are tested as
    // separate cases.
    const OptText input = row.input ? OptText(*row.input) : std::nullopt;
    EXPECT_EQ(normalize_game_profile_key(input), row.expected) << row.input.value_or("<absent>");
  }
}

}  // namespace
}  // namespace qv::match_lexicon
