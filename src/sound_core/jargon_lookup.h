#pragma once
// The local slang lookup: a short text line answered from the active slang pack of its language
// pair or, between Turkish and English only, from the swear-phrase table and the selected game's
// extra jargon, without a translation request. A line the profanity filter blocks answers
// "[ENGELLENDİ]"; no answer means the caller translates the line.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game_tables/game_profiles.h"
#include "slang_packs/jargon_packs.h"

namespace qv::sound_core {

// The tables the lookup reads; the default ones are game_tables' and slang_packs'.
struct JargonLookupTables {
  using PhrasePairs = std::vector<std::pair<std::string, std::string>>;
  // (filtered text, blocked)
  std::function<std::pair<std::string, bool>(std::string_view text, std::string_view mode)> filter_profanity;
  const PhrasePairs* swear_phrases = nullptr;  // (Turkish, English)
  // The extra jargon (Turkish, English) of a game's profile, or null for an unknown game.
  std::function<const PhrasePairs*(std::string_view game_profile)> extra_jargon;
  std::function<slang_packs::ActiveJargonPacks()> load_active_jargon_packs;
};

const JargonLookupTables& default_jargon_lookup_tables();

// An absent text or language counts as empty; an absent game has no extra jargon.
std::optional<std::string> local_tactical_jargon_lookup(
    std::optional<std::string_view> text,
    std::optional<std::string_view> game_profile = game_tables::DEFAULT_GAME_PROFILE,
    std::optional<std::string_view> source_lang = "tr", std::optional<std::string_view> target_lang = "en",
    std::string_view profanity_mode = "mask", double threshold = 88.0);

// The same over the given tables.
std::optional<std::string> local_tactical_jargon_lookup(
    const JargonLookupTables& tables, std::optional<std::string_view> text,
    std::optional<std::string_view> game_profile = game_tables::DEFAULT_GAME_PROFILE,
    std::optional<std::string_view> source_lang = "tr", std::optional<std::string_view> target_lang = "en",
    std::string_view profanity_mode = "mask", double threshold = 88.0);

}  // namespace qv::sound_core
