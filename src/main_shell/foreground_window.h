#pragma once
// Which window is in front and whether it belongs to a game: by a fixed list of signatures in
// the process name and title, or by the game profile the player selected. Callable from any
// thread; never throws; caches nothing.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv::main_shell {

struct ForegroundWindowInfo {
  std::string exe;    // file name of the process image, "" when unreadable
  int64_t pid = 0;    // 0 when unknown
  std::string title;  // stripped, at most 120 code points
  bool is_game = false;
  bool operator==(const ForegroundWindowInfo&) const = default;
};

// The record as the QA events carry it: exe, pid, title, is_game.
nlohmann::ordered_json to_json(const ForegroundWindowInfo& info);

// Lower-case fragments matched as plain substrings of "<exe> <title>", lower-cased.
inline constexpr std::array<std::string_view, 23> KNOWN_GAME_SIGNATURES = {
    "rainbowsix", "rainbow six",      "r6",    "valorant",  "cs2",        "csgo",       "counter-strike", "r5apex",
    "apex legends", "league of legends", "overwatch", "dota", "cod",     "warzone",    "pubg",           "fortnite",
    "escapefromtarkov", "rust",      "dayz",  "battlefield", "helldivers", "deadlock", "marvelrivals"};

inline constexpr std::size_t FOREGROUND_TITLE_MAX_CHARS = 120;

ForegroundWindowInfo get_foreground_window_info(const std::string& game_profile = "");
bool _match_is_game_window(const std::string& exe_name, const std::string& title,
                           const std::string& game_profile = "");

}  // namespace qv::main_shell
