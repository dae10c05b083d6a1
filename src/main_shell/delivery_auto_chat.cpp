// Game-chat auto-typing. Synthetic input goes through SendInput first (scan codes for the keys,
// Unicode events for the text) and falls back to the keyboard hook library when a step is not
// inserted. Nothing here reports to the user or the log: a failed message just stops.
#include "main_shell/delivery_auto_chat.h"

#include <unistd.h>

#include <stdexcept>

#include "common/clock.h"
#include "common/daemon.h"
#include "common/tolerated.h"
#include "common/unicode.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "platform/clipboard.h"
#include "platform/user32.h"
#include "sound_core/input_facility.h"
#include "sound_core/input_send.h"

namespace qv::main_shell {
namespace {

using detail::member_or_null;
using detail::value_text;

constexpr const char* kBlockedMarker = "[ENGELLENDİ]";
constexpr double kKeyHoldSec = 0.035;
constexpr double kCharDelaySec = 0.005;

// The keyboard hook library for a fallback step; a missing one ends the message.
sound_core::KeyboardFacility required_facility() {
  sound_core::KeyboardFacility facility = sound_core::keyboard_facility();
  if (!facility) throw std::runtime_error("keyboard hook library unavailable");
  return facility;
}

void tap_with_facility(const std::string& key) {
  const sound_core::KeyboardFacility facility = required_facility();
  facility->press(key);
  facility->release(key);
}

}  // namespace

namespace auto_chat {

bool _guard_keys(CaptureEnginePort& engine, const std::vector<std::string>& parts, const std::function<bool()>& fn) {
  std::vector<std::string> marked;
  const auto end_marks = [&] {
    for (auto it = marked.rbegin(); it != marked.rend(); ++it) {
      ignoring_failure("one mark that fails to end never keeps the others", [&] { engine.end_synthetic_key(*it, sound_core::kSyntheticKeyTailGuardSec); });
    }
  };
  bool result = false;
  try {
    for (const std::string& name : parts) {
      engine.begin_synthetic_key(name);
      marked.push_back(name);
    }
    result = fn();
  } catch (...) {
    end_marks();
    throw;
  }
  end_marks();
  return result;
}

void _worker(const std::string& clean, const std::string& raw_key, std::mutex& lock, CaptureEnginePort& engine) {
  std::lock_guard<std::mutex> guard(lock);
  // Our own window in front: the keys would land on the page, which could translate the line and
  // type it again, over and over.
  if (DesktopWebViewBridge::_is_own_process_foreground()) return;
  ignoring_failure("the typing goes on without the clipboard", [&] { win::clipboard_copy(clean); });
  try {
    sleep_for_seconds(0.06);
    const bool opened = _guard_keys(engine, sound_core::key_combo_parts(raw_key),
                                    [&] { return sound_core::send_game_key_combo(raw_key, kKeyHoldSec); });
    if (!opened) {
      if (raw_key.find('+') != std::string::npos) {
        required_facility()->send(raw_key);
      } else {
        tap_with_facility(raw_key);
      }
    }
    sleep_for_seconds(0.18);
    // The hook library always writes text, so the paste fallback is never needed.
    if (!sound_core::send_game_unicode_text(clean, kCharDelaySec)) required_facility()->write(clean);
    sleep_for_seconds(0.09);
    const bool sent = _guard_keys(engine, {"enter"}, [] { return sound_core::send_game_key_combo("enter", kKeyHoldSec); });
    if (!sent) tap_with_facility("enter");
  } catch (...) {
    // The message ends here; the lock is released and the next one is typed normally.
  }
}

}  // namespace auto_chat

void DesktopWebViewBridge::_send_auto_chat_async(const std::string& text, const std::optional<std::string>& channel) {
  const std::string clean = sound_core::flatten_typed_text(text);
  if (clean.empty() || clean == kBlockedMarker) return;

  const std::shared_ptr<const json> cfg = config_data.get();
  const json channel_value = channel && !channel->empty() ? json(*channel) : member_or_null(*cfg, "auto_chat_channel");
  const std::string chosen = py_lower(py_strip(value_text(channel_value, "team")));
  const bool all_players = chosen == "all";
  const std::string raw_key = py_lower(py_strip(all_players ? value_text(member_or_null(*cfg, "game_all_chat_key"), "T")
                                                            : value_text(member_or_null(*cfg, "game_team_chat_key"), "Y")));

  std::shared_ptr<DesktopWebViewBridge> self = shared_from_this();
  spawn_daemon("qv-auto-chat", [self, clean, raw_key] {
    auto_chat::_worker(clean, raw_key, self->_auto_chat_lock, *self->audio_engine);
  });
}

bool DesktopWebViewBridge::_is_own_process_foreground() {
  try {
    const win::HWND window = win::GetForegroundWindow();
    if (!window) return false;
    win::DWORD pid = 0;
    win::GetWindowThreadProcessId(window, &pid);
    return pid == static_cast<win::DWORD>(getpid());
  } catch (...) {
    return false;
  }
}

}  // namespace qv::main_shell
