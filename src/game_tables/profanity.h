#pragma once
// Profanity filter for translated and looked-up lines (Turkish and English swear words).
#include <string>
#include <string_view>
#include <utility>

namespace qv::game_tables {

// (filtered text, blocked). Modes, in any case: "raw" and "unfiltered" pass the text unchanged;
// "polite" puts a mild word in place of each swear word (masking those without one); "block"
// masks and reports a line with swearing as blocked; "mask" and any other mode keep the first
// letter of each swear word and turn the rest into "*". Text outside a swear word is unchanged.
std::pair<std::string, bool> filter_profanity(std::string_view text, std::string_view mode = "mask");

}  // namespace qv::game_tables
