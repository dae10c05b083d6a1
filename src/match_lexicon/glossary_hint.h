#pragma once
// Game terms in a speech transcript: an exact-or-stem lookup that strips Turkish case and plural
// suffixes, a fuzzy match against character names, and the English glossary hint appended to a
// translation prompt so the model keeps names and ranks as written.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "match_lexicon/lexicon_index.h"
#include "match_lexicon/pcre_pattern.h"

namespace qv::match_lexicon {

// The hint: an active-game sentence (with its ranks) and a matched-terms sentence, either of
// which may be missing; empty when there is nothing to say.
std::string build_glossary_prompt_hint(OptText transcript, OptText game_profile = std::nullopt,
                                       int max_matches = 8);

// The entry of one normalised token in `exact_map`, directly or as a stem of 4 or more code
// points before a Turkish suffix (longest stem first); nullptr for stopwords and misses.
// Instantiated for the global map and the games' maps.
template <class Entry>
const Entry* _match_token_or_stem(std::string_view tok, const OrderedMap<Entry>& exact_map);

// The canonical name of the best-scoring candidate at or above `threshold`, the earliest one
// among equal scores.
std::optional<std::string> _fuzzy_match_char(std::string_view tok, std::span<const CharacterCandidate> candidates,
                                             double threshold);

namespace detail {
// Turkish case and plural suffixes; must cover the whole suffix.
const Pattern& TR_SUFFIX_RE();
}  // namespace detail

}  // namespace qv::match_lexicon
