/*
 * Finds game terms in a transcript and words them as English sentences for a translation prompt.
 * The hint builder resolves the game profile, splits the cleaned transcript into tokens and makes
 * three passes: exact word pairs, single tokens with Turkish suffixes stripped, then fuzzy
 * character names. The passes share a list of consumed positions, so a word claimed by an earlier
 * pass is not matched again by a later one, and a set of targets that keeps repeats out. Each pass
 * tries the active game's terms before the global ones.
 */
#include "match_lexicon/glossary_hint.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "common/fuzzy.h"
#include "common/unicode.h"
#include "common/utf8.h"

namespace qv::match_lexicon {
namespace {

constexpr size_t kMinStemLength = 4;
constexpr size_t kMinFuzzyLength = 5;
constexpr size_t kMaxFuzzyLengthGap = 2;
constexpr size_t kMaxRanksInHint = 12;
// A word of 5 code points against a name of 6 scores at most 200 * 5 / 11 = 90.9, so a letter
// missing there can pass this bar but not the global one.
constexpr double kActiveGameThreshold = 86.0;
// The global list also holds the active game's names; there they face this stricter bar.
constexpr double kGlobalThreshold = 91.0;

struct Match {
  std::string raw;
  std::string canonical;
  std::string kind;
};

std::string active_game_sentence(const GameRoster& roster) {
  std::string out = "Active game: " + std::string(roster.game);
  if (roster.ranks.empty()) return out + ".";
  std::vector<std::string> pairs;
  for (size_t i = 0; i < roster.ranks.size() && i < kMaxRanksInHint; ++i) {
    pairs.push_back(std::string(roster.ranks[i].turkish) + "=" + std::string(roster.ranks[i].english));
  }
  return out + " (ranks: " + join_text(pairs, ", ") + ").";
}

// Byte offset of every code point of `text`, plus its end.
std::vector<size_t> code_point_offsets(std::string_view text) {
  std::vector<size_t> offsets;
  size_t pos = 0;
  while (pos < text.size()) {
    offsets.push_back(pos);
    utf8_next(text, pos);
  }
  // The end offset makes size() - 1 the number of code points and lets a suffix start be found for
  // each cut: "şah" gives 0, 2, 3, 4.
  offsets.push_back(text.size());
  return offsets;
}

// The most a fuzzy score can be: the common subsequence is no longer than the code points the
// two share, and sharing per bucket counts at least that. Lets the scan skip candidates that
// cannot win without scoring them. Only valid while no bucket count saturates at 255.
double fuzzy_score_bound(const CodePointBuckets& a, const CodePointBuckets& b, size_t total_length) {
  // Different code points in one bucket, such as 'A' (65) and 'a' (97), count as shared; that can
  // only raise the bound, never make it too low.
  unsigned common = 0;
  for (size_t i = 0; i < a.size(); ++i) common += std::min(a[i], b[i]);
  return 200.0 * common / static_cast<double>(total_length);
}

// Margin for the bound against the score's own rounding, so a skip is always safe.
constexpr double kBoundMargin = 1e-9;

}  // namespace

namespace detail {

const Pattern& TR_SUFFIX_RE() {
  // One branch has to span the whole ending: "lardan" passes as "lar" plus "dan", while "larx"
  // fits no branch.
  static const Pattern pattern(
      "^(?:lar(?:[ıi]?n|[dt][ae]n?|[ıiuü]?m?)?|ler(?:i?n|[dt][ae]n?|im?)?|[ns]?[dt][ae]n?|[ns]?[ıiuü]n?"
      "|[yn]?[ae]|y?[ıiuü][mz]?)$",
      Pattern::Span::whole);
  return pattern;
}

}  // namespace detail

template <class Entry>
const Entry* _match_token_or_stem(std::string_view tok, const OrderedMap<Entry>& exact_map) {
  // A game's own map may hold a stopword as a character or rank name; this test comes before the
  // lookup, so a single token that is a stopword does not reach it.
  if (tok.empty() || detail::is_common_stopword(tok)) return nullptr;
  // Declared outside the block because tok becomes a view of it and is read until the function
  // returns.
  std::string shortened;
  if (const size_t apostrophe = tok.find('\''); apostrophe != std::string_view::npos) {
    // A key with an apostrophe is therefore never reached here.
    shortened = py_strip(tok.substr(0, apostrophe));
    // Cutting at the apostrophe can leave a stopword that the first test did not see.
    if (detail::is_common_stopword(shortened)) return nullptr;
    tok = shortened;
  }
  if (const Entry* entry = exact_map.find(tok)) return entry;
  const std::vector<size_t> offsets = code_point_offsets(tok);
  const size_t length = offsets.size() - 1;
  // Besides having no room for a suffix, a short token must stop here because length - 1 would
  // wrap round for a length of 0.
  if (length <= kMinStemLength) return nullptr;
  // With "sova" as a key, "sovadan" tries "sovada", "sovad" and then "sova", whose remainder "dan"
  // is a suffix. A stem found with a remainder that is no suffix does not end the search.
  for (size_t cut = length - 1; cut >= kMinStemLength; --cut) {
    const Entry* entry = exact_map.find(tok.substr(0, offsets[cut]));
    if (entry && detail::TR_SUFFIX_RE().matches(tok.substr(offsets[cut]))) return entry;
  }
  return nullptr;
}

// The template's body is in this source file, so other files can link only against the entry types
// instantiated here.
template const GameTermEntry* _match_token_or_stem(std::string_view, const OrderedMap<GameTermEntry>&);
template const GlossaryIndexEntry* _match_token_or_stem(std::string_view, const OrderedMap<GlossaryIndexEntry>&);

std::optional<std::string> _fuzzy_match_char(std::string_view tok, std::span<const CharacterCandidate> candidates,
                                             double threshold) {
  const std::u32string token = utf8_to_utf32(tok);
  if (token.size() < kMinFuzzyLength || detail::is_common_stopword(tok)) return std::nullopt;
  const CodePointBuckets token_buckets = count_code_point_buckets(token);
  double best_score = 0.0;
  const CharacterCandidate* best = nullptr;
  for (const CharacterCandidate& candidate : candidates) {
    const size_t m = candidate.normalized_cps.size();
    const size_t gap = m > token.size() ? m - token.size() : token.size() - m;
    if (gap > kMaxFuzzyLengthGap) continue;
    if (token.size() < 255 && m < 255) {
      const double bound = fuzzy_score_bound(token_buckets, candidate.buckets, m + token.size()) + kBoundMargin;
      // A later candidate must beat the best score, so a bound that merely equals it is skipped
      // too. Two words of 7 code points sharing 6 are bounded by 200 * 6 / 14 = 85.7 and are not
      // scored at a threshold of 86.
      if (bound < threshold || bound <= best_score) continue;
    }
    const double score = fuzzy_score(std::u32string_view(token), std::u32string_view(candidate.normalized_cps));
    if (score >= threshold && score > best_score) {
      best_score = score;
      best = &candidate;
    }
  }
  if (!best) return std::nullopt;
  return best->canonical;
}

std::string build_glossary_prompt_hint(OptText transcript, OptText game_profile, int max_matches) {
  const std::optional<std::string> canon_game = normalize_game_profile_key(game_profile);
  std::vector<std::string> parts;
  const GameRoster* roster = canon_game ? find_game_roster(*canon_game) : nullptr;
  if (roster) parts.push_back(active_game_sentence(*roster));

  const std::string cleaned = _clean_token(transcript);
  if (cleaned.empty()) return join_text(parts, " ");
  const std::vector<std::string> tokens = py_split(cleaned);
  std::vector<size_t> lengths;
  lengths.reserve(tokens.size());
  // Counted in code points, since letters such as "ş" take two bytes and would meet the length
  // limits below too early.
  for (const std::string& tok : tokens) lengths.push_back(utf8_length(tok));

  const LexiconIndexes& lexicon = detail::lexicon();
  const GameTermIndex* active = canon_game ? lexicon.GAME_INDEX.find(*canon_game) : nullptr;
  const bool has_active_exact = active && !active->exact.empty();

  std::vector<Match> found;
  std::unordered_set<std::string> seen_targets;
  std::vector<bool> consumed(tokens.size(), false);
  // The signed cast keeps a negative max_matches negative; with zero or less the list is full from
  // the start and no term is added.
  const auto full = [&] { return static_cast<long long>(found.size()) >= max_matches; };
  const auto _add = [&](const std::string& raw_txt, const std::string& canon_val, std::string_view kind) {
    if (full()) return;
    // The kind is part of the key: two spellings of one target are listed once, under the first,
    // but a name found both as a character and as a fuzzy character appears twice.
    if (!seen_targets.insert(canon_val + "|" + std::string(kind)).second) return;
    found.push_back({raw_txt, canon_val, std::string(kind)});
  };

  // Bigrams: exact lookups only; overlapping pairs may both hit.
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    const std::string bigram = tokens[i] + " " + tokens[i + 1];
    const GameTermEntry* game_entry = has_active_exact ? active->exact.find(bigram) : nullptr;
    const GlossaryIndexEntry* global_entry = game_entry ? nullptr : lexicon.GLOBAL_EXACT.find(bigram);
    if (game_entry) _add(bigram, game_entry->canonical, game_entry->kind);
    else if (global_entry) _add(bigram, global_entry->canonical, global_entry->kind);
    else continue;
    consumed[i] = consumed[i + 1] = true;
  }

  // Single tokens: a hit consumes its position even when the cap or a duplicate drops it.
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (consumed[i] || lengths[i] < 2) continue;
    if (has_active_exact) {
      if (const GameTermEntry* entry = _match_token_or_stem(tokens[i], active->exact)) {
        _add(tokens[i], entry->canonical, entry->kind);
        consumed[i] = true;
        continue;
      }
    }
    // Two-letter tokens are looked up only in the active game's map; the global map, which mixes
    // all games, asks for three.
    if (lengths[i] < 3) continue;
    if (const GlossaryIndexEntry* entry = _match_token_or_stem(tokens[i], lexicon.GLOBAL_EXACT)) {
      _add(tokens[i], entry->canonical, entry->kind);
      consumed[i] = true;
    }
  }

  for (size_t i = 0; i < tokens.size(); ++i) {
    // A full list ends this pass early, sparing the scan over all candidates for words that could
    // not be added.
    if (full()) break;
    if (consumed[i] || lengths[i] < kMinFuzzyLength) continue;
    std::optional<std::string> name;
    if (active && !active->chars.empty()) name = _fuzzy_match_char(tokens[i], active->chars, kActiveGameThreshold);
    if (!name) name = _fuzzy_match_char(tokens[i], lexicon.global_char_pairs, kGlobalThreshold);
    if (name) _add(tokens[i], *name, kKindFuzzyCharacter);
  }

  if (!found.empty()) {
    std::vector<std::string> shown;
    shown.reserve(found.size());
    // A Turkish rank's canonical text already holds an arrow, so such an item reads 'raw' ->
    // Turkish -> English (rank).
    for (const Match& m : found) shown.push_back("'" + m.raw + "' -> " + m.canonical + " (" + m.kind + ")");
    parts.push_back("Matched game names/ranks (MUST preserve exact spelling/rank): " + join_text(shown, "; ") + ".");
  }
  return join_text(parts, " ");
}

}  // namespace qv::match_lexicon
