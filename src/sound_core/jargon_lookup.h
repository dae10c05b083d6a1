#pragma once
// The local slang lookup: a short text line answered from local phrase tables (slang packs, the
// game's extra jargon, the built-in gamer phrases) without a translation request, "[ENGELLENDİ]"
// for a line the profanity filter blocks, or nothing.
//
// Least stand-in until the slang packs land: it answers nothing, so every line goes on to a
// translation request.
#include <optional>
#include <string>
#include <string_view>

namespace qv::sound_core {

inline std::optional<std::string> local_tactical_jargon_lookup(std::optional<std::string_view> text,
                                                               std::optional<std::string_view> game_profile =
                                                                   "Rainbow Six Siege",
                                                               std::optional<std::string_view> source_lang = "tr",
                                                               std::optional<std::string_view> target_lang = "en",
                                                               std::string_view profanity_mode = "mask",
                                                               double threshold = 88.0) {
  (void)text, (void)game_profile, (void)source_lang, (void)target_lang, (void)profanity_mode, (void)threshold;
  return std::nullopt;
}

}  // namespace qv::sound_core
