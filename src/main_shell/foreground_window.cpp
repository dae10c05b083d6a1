/*
 * Reads the window in front and judges whether it belongs to a game. The title, process id and
 * image name are gathered first, then matched as one lower-cased text against known signatures
 * and, failing those, against the words of the game profile. Errors thrown on the way do not reach
 * the caller: they end in an empty name, a default result or a plain false.
 */
#include "main_shell/foreground_window.h"

#include <vector>

#include "common/unicode.h"
#include "common/utf8.h"
#include "platform/kernel32.h"
#include "platform/user32.h"

namespace qv::main_shell {
namespace {

namespace win = qv::win;

// The first literal is split because a hex escape takes in every hex digit after it, and "e" is
// one.
constexpr std::string_view kNoParticularGame[] = {"di\xC4\x9F" "er", "genel", "other", "general"};
constexpr int kTitleBuffer = 256;
constexpr win::DWORD kImageBuffer = 512;

// The last component of a Windows-style path: after the last "\" or "/", or a drive prefix.
std::string last_path_component(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  if (cut != std::string::npos) return path.substr(cut + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(2);
  return path;
}

std::string image_name_of(win::DWORD pid) {
  std::string exe;
  win::HANDLE process = win::OpenProcess(win::PROCESS_QUERY_LIMITED_INFORMATION, win::FALSE_, pid);
  if (!process) return exe;
  try {
    win::WCHAR buffer[kImageBuffer] = {};
    // The call reads this as the buffer's capacity in characters, so it must be set beforehand.
    win::DWORD size = kImageBuffer;
    if (win::QueryFullProcessImageNameW(process, 0, buffer, &size)) {
      exe = last_path_component(qv::py_strip(win::from_wide(buffer)));
    }
  } catch (...) {
    exe.clear();
  }
  // Reached after a throw too, since the handler above swallows it; otherwise the handle would
  // leak.
  win::CloseHandle(process);
  return exe;
}

// Pieces of the profile between runs of anything but a-z and 0-9, of 3 or more characters.
std::vector<std::string> profile_tokens(const std::string& profile) {
  std::vector<std::string> tokens;
  std::string current;
  // For the profile "counter-strike 2" the tokens are "counter" and "strike"; the "2" is too short
  // and is dropped.
  auto flush = [&] {
    if (current.size() >= 3) tokens.push_back(current);
    current.clear();
  };
  for (char c : profile) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      current.push_back(c);
    } else {
      flush();
    }
  }
  // The last piece has no separator after it to trigger the flush.
  flush();
  return tokens;
}

bool match_game(const std::string& exe_name, const std::string& title, const std::string& game_profile);

}  // namespace

nlohmann::ordered_json to_json(const ForegroundWindowInfo& info) {
  return {{"exe", info.exe}, {"pid", info.pid}, {"title", info.title}, {"is_game", info.is_game}};
}

ForegroundWindowInfo get_foreground_window_info(const std::string& game_profile) {
  try {
    const win::HWND window = win::GetForegroundWindow();
    if (!window) return {};
    ForegroundWindowInfo info;
    win::WCHAR text[kTitleBuffer] = {};
    win::GetWindowTextW(window, text, kTitleBuffer);
    info.title = qv::utf8_take_first(qv::py_strip(win::from_wide(text)), FOREGROUND_TITLE_MAX_CHARS);
    win::DWORD pid = 0;
    win::GetWindowThreadProcessId(window, &pid);
    info.pid = pid;
    if (pid > 0) {
      // A failed name lookup still leaves the pid and title, so the match below can go by the
      // title alone.
      try {
        info.exe = image_name_of(pid);
      } catch (...) {
        info.exe.clear();
      }
    }
    info.is_game = _match_is_game_window(info.exe, info.title, game_profile);
    return info;
  } catch (...) {
    return {};
  }
}

bool _match_is_game_window(const std::string& exe_name, const std::string& title, const std::string& game_profile) {
  try {
    return match_game(exe_name, title, game_profile);
  } catch (...) {
    return false;
  }
}

namespace {

bool match_game(const std::string& exe_name, const std::string& title, const std::string& game_profile) {
  const std::string haystack = qv::py_lower(exe_name + " " + title);
  // A known signature decides before the profile is looked at, so it counts even with an empty or
  // general one.
  for (std::string_view signature : KNOWN_GAME_SIGNATURES) {
    if (haystack.find(signature) != std::string::npos) return true;
  }
  const std::string profile = qv::py_lower(qv::py_strip(game_profile));
  if (profile.empty()) return false;
  for (std::string_view generic : kNoParticularGame) {
    if (profile == generic) return false;
  }
  const std::vector<std::string> tokens = profile_tokens(profile);
  // A profile such as "a-1" yields no token; without this check the loop below would accept every
  // window.
  if (tokens.empty()) return false;
  for (const std::string& token : tokens) {
    // Tokens may occur anywhere and in any order, also inside longer words, but one missing token
    // is enough to refuse.
    if (haystack.find(token) == std::string::npos) return false;
  }
  return true;
}

}  // namespace

}  // namespace qv::main_shell
