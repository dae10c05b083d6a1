#pragma once
// The lexicon's indexes, built once from the constant tables on first use and read-only after:
// a global map of exact terms, one record per game and the global fuzzy candidates. Also maps a
// user's game-profile name onto one of the 13 game keys.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "match_lexicon/lexicon_tables.h"
#include "match_lexicon/ordered_map.h"
#include "match_lexicon/text_norm.h"

namespace qv::match_lexicon {

// Kind labels; they reach translation prompts word for word.
inline constexpr std::string_view kKindTacticalTerm = "tactical-term";
inline constexpr std::string_view kKindCharacter = "character";
inline constexpr std::string_view kKindRank = "rank";
inline constexpr std::string_view kKindAliasCharacter = "alias->character";
inline constexpr std::string_view kKindFuzzyCharacter = "fuzzy-character";
// The game field of a tactical term, which belongs to every game.
inline constexpr std::string_view kAnyGame = "*";

struct GlossaryIndexEntry {
  std::string canonical;
  std::string kind;
  std::string game;
  bool operator==(const GlossaryIndexEntry&) const = default;
};

struct GameTermEntry {
  std::string canonical;
  std::string kind;
  bool operator==(const GameTermEntry&) const = default;
};

using CodePointBuckets = std::array<uint8_t, 32>;
CodePointBuckets count_code_point_buckets(std::u32string_view text);

struct CharacterCandidate {
  std::string normalized;
  std::string canonical;
  // `normalized` decoded once for scoring, and its code points counted per bucket (code point
  // mod 32) for a cheap upper bound of the score.
  std::u32string normalized_cps;
  CodePointBuckets buckets{};
  bool operator==(const CharacterCandidate&) const = default;
};

CharacterCandidate make_character_candidate(std::string normalized, std::string canonical);

struct FuzzyCharacterEntry {
  std::string normalized;
  std::string canonical;
  std::string game;
  bool operator==(const FuzzyCharacterEntry&) const = default;
};

struct GameTermIndex {
  OrderedMap<GameTermEntry> exact;
  std::vector<CharacterCandidate> chars;  // in `characters` order
};

struct LexiconIndexes {
  OrderedMap<GlossaryIndexEntry> GLOBAL_EXACT;
  OrderedMap<GameTermIndex> GAME_INDEX;  // in GAME_ROSTERS order
  std::vector<FuzzyCharacterEntry> GLOBAL_FUZZY_CHARS;
  // The first two fields of every GLOBAL_FUZZY_CHARS entry, in its order.
  std::vector<CharacterCandidate> global_char_pairs;
};

// Fills a fresh set of indexes from the tables; the writer order decides who keeps a shared term.
LexiconIndexes _build_indexes();

// A key of GAME_ROSTERS, or nothing for an empty or unrecognised name.
std::optional<std::string> normalize_game_profile_key(OptText game_profile);

// The roster of a game key, or nullptr.
const GameRoster* find_game_roster(std::string_view game_key);

namespace detail {
// The process-wide indexes: built once (thread-safe) before first use, never written again.
const LexiconIndexes& lexicon();
}  // namespace detail

}  // namespace qv::match_lexicon
