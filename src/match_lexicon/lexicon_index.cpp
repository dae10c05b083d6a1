/*
 * Turns the constant game tables into lookup indexes and resolves a user's game-profile name to a
 * game key. Each roster fills its own map, where later writers mostly replace earlier ones, and
 * the global map, where the first writer keeps the term; the order of the steps therefore decides
 * what a shared term means. Both the indexes and the profile keys are built on first use and then
 * only read.
 */
#include "match_lexicon/lexicon_index.h"

#include <algorithm>

#include "common/utf8.h"

namespace qv::match_lexicon {
namespace {

// Fuzzy candidates are single words of 5 or more code points.
constexpr size_t kFuzzyMinLength = 5;

bool is_fuzzy_candidate(const std::string& term) {
  // Terms with a space are left to exact lookup, because the fuzzy match compares one token at a
  // time.
  return term.find(' ') == std::string::npos && utf8_length(term) >= kFuzzyMinLength;
}

void index_roster(const GameRoster& roster, LexiconIndexes& out) {
  const std::string game(roster.game);
  GameTermIndex index;
  auto& global = out.GLOBAL_EXACT;

  for (std::string_view name : roster.characters) {
    const std::string term = _clean_token(name);
    if (term.empty()) continue;
    // Stopwords are kept in the game's own map, unlike in the global one below.
    index.exact.insert_or_assign(term, {std::string(name), std::string(kKindCharacter)});
    if (is_fuzzy_candidate(term)) {
      index.chars.push_back(make_character_candidate(term, std::string(name)));
      // Names shared by several games are not merged here; on equal scores the earlier roster's
      // entry wins.
      out.GLOBAL_FUZZY_CHARS.push_back({term, std::string(name), game});
    }
    if (!detail::is_common_stopword(term)) {
      global.insert_if_absent(term, {std::string(name), std::string(kKindCharacter), game});
    }
  }

  // Ranks come after characters, so a Turkish rank replaces a character with the same term in the
  // game's map. English rank names are not written to the global map from here.
  for (const RankPair& rank : roster.ranks) {
    const std::string turkish = _clean_token(rank.turkish);
    const std::string english = _clean_token(rank.english);
    if (!turkish.empty()) {
      std::string text = std::string(rank.turkish) + " -> " + std::string(rank.english);
      // The text is copied here and moved only into the global entry after it; the other way
      // round, this entry would lose its text.
      index.exact.insert_or_assign(turkish, {text, std::string(kKindRank)});
      if (!detail::is_common_stopword(turkish)) {
        global.insert_if_absent(turkish, {std::move(text), std::string(kKindRank), game});
      }
    }
    // English rank names only fill a free term of the game's own map.
    if (!english.empty()) index.exact.insert_if_absent(english, {std::string(rank.english), std::string(kKindRank)});
  }

  for (const TermPair& alias : roster.phonetic_aliases) {
    const std::string term = _clean_token(alias.key);
    if (term.empty() || detail::is_common_stopword(term)) continue;
    // Written last, an alias replaces a character or rank in the game's map, while in the global
    // map those came first and stay. One term can thus resolve differently in the two.
    index.exact.insert_or_assign(term, {std::string(alias.value), std::string(kKindAliasCharacter)});
    global.insert_if_absent(term, {std::string(alias.value), std::string(kKindAliasCharacter), game});
  }

  out.GAME_INDEX.insert_or_assign(game, std::move(index));
}

// What normalize_game_profile_key compares with, prepared once.
struct ProfileKeys {
  OrderedMap<std::string> cleaned_aliases;             // _clean_token(alias key) -> game key
  std::vector<std::pair<std::string, std::string>> lowered_games;  // _tr_lower(game key), game key
};

const ProfileKeys& profile_keys() {
  static const ProfileKeys keys = [] {
    ProfileKeys k;
    for (const TermPair& alias : detail::GAME_ALIASES) {
      // When two alias keys clean to the same text, the first in table order is kept.
      k.cleaned_aliases.insert_if_absent(_clean_token(alias.key), std::string(alias.value));
    }
    for (const GameRoster& roster : GAME_ROSTERS) {
      k.lowered_games.emplace_back(_tr_lower(roster.game), std::string(roster.game));
    }
    return k;
  }();
  return keys;
}

}  // namespace

namespace detail {

bool is_common_stopword(std::string_view term) {
  // Binary search needs COMMON_STOPWORDS sorted by byte value, with non-ASCII letters after ASCII
  // ones; a word out of order could be missed without any error.
  return std::binary_search(COMMON_STOPWORDS.begin(), COMMON_STOPWORDS.end(), term);
}

const LexiconIndexes& lexicon() {
  static const LexiconIndexes indexes = _build_indexes();
  return indexes;
}

}  // namespace detail

CodePointBuckets count_code_point_buckets(std::u32string_view text) {
  CodePointBuckets buckets{};
  for (char32_t cp : text) {
    uint8_t& count = buckets[cp & 31u];
    // Stopping at 255 keeps the count from wrapping to 0, which would make a score bound built on
    // it far too low.
    if (count < 255) ++count;
  }
  return buckets;
}

CharacterCandidate make_character_candidate(std::string normalized, std::string canonical) {
  // Decoding and counting come before the moves below, which may leave their sources empty.
  std::u32string cps = utf8_to_utf32(normalized);
  const CodePointBuckets buckets = count_code_point_buckets(cps);
  return {std::move(normalized), std::move(canonical), std::move(cps), buckets};
}

LexiconIndexes _build_indexes() {
  LexiconIndexes out;
  // Tactical callouts first: they outrank every game's entry, a later key replaces an earlier one.
  for (const TermPair& tactical : detail::UNIVERSAL_TACTICAL_ALIASES) {
    const std::string term = _clean_token(tactical.key);
    if (term.empty() || detail::is_common_stopword(term)) continue;
    out.GLOBAL_EXACT.insert_or_assign(
        term, {std::string(tactical.value), std::string(kKindTacticalTerm), std::string(kAnyGame)});
  }
  // Must follow the tactical terms, since rosters only fill free global terms; among games, the
  // earlier roster keeps a shared one.
  for (const GameRoster& roster : GAME_ROSTERS) index_roster(roster, out);
  out.global_char_pairs.reserve(out.GLOBAL_FUZZY_CHARS.size());
  for (const FuzzyCharacterEntry& entry : out.GLOBAL_FUZZY_CHARS) {
    out.global_char_pairs.push_back(make_character_candidate(entry.normalized, entry.canonical));
  }
  return out;
}

std::optional<std::string> normalize_game_profile_key(OptText game_profile) {
  const std::string name = _clean_token(game_profile);
  if (name.empty()) return std::nullopt;
  const ProfileKeys& keys = profile_keys();
  // Alias keys are compared cleaned, as the name is: "cs:go" must meet "CS:GO".
  if (const std::string* game = keys.cleaned_aliases.find(name)) return *game;
  // Reached only when no alias equals the name; the stored game key is returned in its own
  // spelling, not lower-cased.
  for (const auto& [lowered, game] : keys.lowered_games) {
    if (lowered == name) return game;
  }
  // Plain containment of the stored alias keys, first in table order; no word boundaries.
  for (const TermPair& alias : detail::GAME_ALIASES) {
    if (name.find(alias.key) != std::string::npos) return std::string(alias.value);
  }
  return std::nullopt;
}

// The comparison is exact, so a user's spelling has to pass through normalize_game_profile_key
// first. The pointer refers to the table itself and is not owned by the caller.
const GameRoster* find_game_roster(std::string_view game_key) {
  for (const GameRoster& roster : GAME_ROSTERS) {
    if (roster.game == game_key) return &roster;
  }
  return nullptr;
}

}  // namespace qv::match_lexicon
