/*
 * Answers a short line from phrase tables, by exact key first and by fuzzy score otherwise. The
 * text passes the profanity filter before the lookup, and the chosen target passes it again on the
 * way out. In between, the phrases for the language pair are gathered in one list and folded into
 * unique keys. The tables come in through a struct of pointers and callables, so the lookup itself
 * holds no state between calls.
 */
#include "sound_core/jargon_lookup.h"

#include <unordered_map>

#include "common/fuzzy.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "game_tables/game_profiles.h"
#include "game_tables/profanity.h"

namespace qv::sound_core {

namespace {

constexpr const char* kBlocked = "[ENGELLENDİ]";

using PhrasePairs = JargonLookupTables::PhrasePairs;

// Both directions between Turkish and English read the Turkish-English tables, swapped for en->tr.
void append_tr_en(PhrasePairs& out, const PhrasePairs& table, bool to_turkish) {
  // Swapping turns the English side into the lookup key, so a pair with an empty side is dropped
  // here; unswapped pairs are checked later, when the keys are built.
  for (const auto& [tr, en] : table) {
    if (!to_turkish) {
      out.emplace_back(tr, en);
    } else if (!tr.empty() && !en.empty()) {
      out.emplace_back(en, tr);
    }
  }
}

}  // namespace

const JargonLookupTables& default_jargon_lookup_tables() {
  // Allocated once and never deleted, so the reference stays valid even during static destruction.
  static const auto* tables = new JargonLookupTables{
      [](std::string_view text, std::string_view mode) { return game_tables::filter_profanity(text, mode); },
      &game_tables::R6_GAMER_AND_SWEAR_PHRASES,
      [](std::string_view game) -> const PhrasePairs* {
        const game_tables::GameProfile* profile = game_tables::find_game_profile(game);
        return profile ? &profile->extra_jargon : nullptr;
      },
      [] { return slang_packs::load_active_jargon_packs(); },
  };
  return *tables;
}

std::optional<std::string> local_tactical_jargon_lookup(std::optional<std::string_view> text,
                                                        std::optional<std::string_view> game_profile,
                                                        std::optional<std::string_view> source_lang,
                                                        std::optional<std::string_view> target_lang,
                                                        std::string_view profanity_mode, double threshold) {
  return local_tactical_jargon_lookup(default_jargon_lookup_tables(), text, game_profile, source_lang, target_lang,
                                      profanity_mode, threshold);
}

std::optional<std::string> local_tactical_jargon_lookup(const JargonLookupTables& tables,
                                                        std::optional<std::string_view> text,
                                                        std::optional<std::string_view> game_profile,
                                                        std::optional<std::string_view> source_lang,
                                                        std::optional<std::string_view> target_lang,
                                                        std::string_view profanity_mode, double threshold) {
  const std::string clean = py_strip(text.value_or(""));
  if (clean.empty()) return std::nullopt;
  const auto [filtered, blocked] = tables.filter_profanity(clean, profanity_mode);
  if (blocked) return kBlocked;
  // Matching runs on the filtered text, so a word the filter altered is looked up in its altered
  // form.
  const std::string query = py_strip(py_lower(filtered));
  const std::string src = py_lower(py_strip(source_lang.value_or("")));
  const std::string tgt = py_lower(py_strip(target_lang.value_or("")));
  const bool tr_en = src == "tr" && tgt == "en";
  const bool en_tr = src == "en" && tgt == "tr";

  PhrasePairs pair_phrases;
  {
    // The phrases are copied out because packs ends with this block, while pointers into
    // pair_phrases are used until the answer is returned.
    const slang_packs::ActiveJargonPacks packs = tables.load_active_jargon_packs();
    if (const auto it = packs.find({src, tgt}); it != packs.end()) pair_phrases = it->second;
  }
  // A pack with phrases replaces the swear table instead of adding to it. Without one, pairs other
  // than Turkish and English have no source left and end here.
  if (pair_phrases.empty()) {
    if (!tr_en && !en_tr) return std::nullopt;
    if (tables.swear_phrases) append_tr_en(pair_phrases, *tables.swear_phrases, en_tr);
  }
  if (tr_en || en_tr) {
    const PhrasePairs* extra = game_profile ? tables.extra_jargon(*game_profile) : nullptr;
    // Appended last, with or without a pack, so on an equal key the game's target overrides the
    // earlier one.
    if (extra) append_tr_en(pair_phrases, *extra, en_tr);
  }

  // Query key -> target: the first place of a key, the last target given for it.
  std::vector<std::pair<std::string, const std::string*>> mapping;
  // Maps each key to its position in mapping, which keeps the insertion order that decides fuzzy
  // ties.
  std::unordered_map<std::string, size_t> index;
  for (const auto& [source, target] : pair_phrases) {
    if (source.empty() || target.empty()) continue;
    std::string key = py_strip(py_lower(source));
    const auto [it, fresh] = index.emplace(key, mapping.size());
    if (fresh) {
      mapping.emplace_back(std::move(key), &target);
    } else {
      // For ("gg", "x") followed by ("GG", "y") there is one key, "gg", in the first place with
      // target "y". The stored pointers refer into pair_phrases, which must not change from here
      // on.
      mapping[it->second].second = &target;
    }
  }
  if (mapping.empty()) return std::nullopt;

  const std::string* answer = nullptr;
  // An exact hit skips the threshold, so it answers even when the threshold is above any reachable
  // score.
  if (const auto it = index.find(query); it != index.end()) {
    answer = mapping[it->second].second;
  } else {
    // The best Fuzzy score over the keys, the first of equal scores; no preprocessing.
    const std::u32string q = utf8_to_utf32(query);
    // Starting below zero lets a key that scores 0 still become the candidate, and the strict
    // comparison keeps the earlier key on a tie.
    double best = -1.0;
    for (const auto& [key, target] : mapping) {
      const double score = fuzzy_score(q, utf8_to_utf32(key));
      if (score > best) {
        best = score;
        answer = target;
      }
    }
    // A score equal to the threshold is accepted: at 88, a best of 88 answers and 87.9 does not.
    if (best < threshold) return std::nullopt;
  }
  // The first filter pass saw only the input, so the target, which comes from the tables, needs
  // its own.
  auto [result, answer_blocked] = tables.filter_profanity(*answer, profanity_mode);
  if (answer_blocked) return kBlocked;
  return result;
}

}  // namespace qv::sound_core
