#pragma once
// The built-in, read-only game lexicon as constant data: per-game rosters (names, ranks and the
// Turkish phonetic forms speech-to-text produces for them), short names of the games, tactical
// callouts valid in every game and the common words that never become global terms.
#include <array>
#include <span>
#include <string_view>

namespace qv::match_lexicon {

struct RankPair {
  std::string_view turkish;
  std::string_view english;
};

// One entry of an ordered text-to-text table.
struct TermPair {
  std::string_view key;
  std::string_view value;
};

struct GameRoster {
  std::string_view game;                         // the game key, also its display name
  std::span<const std::string_view> characters;  // canonical spellings
  std::span<const RankPair> ranks;
  std::span<const TermPair> phonetic_aliases;    // lower-case phonetic form -> canonical name
};

// In table order; the order decides which game keeps a shared term.
extern const std::array<GameRoster, 13> GAME_ROSTERS;

namespace detail {

// Lower-case short names -> game key (read only by normalize_game_profile_key).
extern const std::array<TermPair, 35> GAME_ALIASES;
// Turkish phonetic form of a callout -> its English canonical text.
extern const std::array<TermPair, 64> UNIVERSAL_TACTICAL_ALIASES;
// Sorted by code point.
extern const std::array<std::string_view, 302> COMMON_STOPWORDS;

bool is_common_stopword(std::string_view term);

}  // namespace detail
}  // namespace qv::match_lexicon
