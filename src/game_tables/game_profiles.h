#pragma once
// Game profiles of the settings module: per game the quick callouts (Turkish caption, English
// phrase), its extra jargon (Turkish, English) and its built-in chat region, plus the table of
// gamer slang and swear phrases the local slang lookup answers from.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::game_tables {

using json = nlohmann::ordered_json;
using PhrasePair = std::pair<std::string, std::string>;

// A chat area in screen pixels of a 1920x1080 desktop.
struct ChatRegion {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct GameProfile {
  std::vector<PhrasePair> quick_callouts;  // (caption, English phrase); a caption may start with an icon
  std::vector<PhrasePair> extra_jargon;    // (Turkish phrase, English phrase)
  std::optional<ChatRegion> chat_region;
};

// The game a fresh installation selects, and the one read when the setting is missing.
inline constexpr const char* DEFAULT_GAME_PROFILE = "Rainbow Six Siege";

// Game name -> profile, in the table's order (the 13 games the lexicon knows).
using GameProfiles = std::vector<std::pair<std::string, GameProfile>>;
extern const GameProfiles GAME_PROFILES;

// The profile stored under exactly this name, or null.
const GameProfile* find_game_profile(std::string_view game_name);

// (Turkish phrase, English phrase) pairs of team chat slang and swearing.
extern const std::vector<PhrasePair> R6_GAMER_AND_SWEAR_PHRASES;

// The built-in chat region of a game as {"left", "top", "width", "height", "preset": true}, or
// null when the game has none (or is unknown). The name is matched exactly.
json resolve_game_preset_chat_region(std::string_view game_profile);

}  // namespace qv::game_tables
