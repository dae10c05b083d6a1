#pragma once
// The hotkey engine's records: one installed hook (the library that made it and its handle) and
// one key-state poller entry, plus the callback names register_dynamic_hotkeys reads and the
// conversion of the settings into its bindings.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/keyboard_hook.h"

namespace qv::sound_core {

struct HotkeyHook {
  std::shared_ptr<qv::win::KeyboardHookLibrary> library;
  qv::win::KeyboardHookLibrary::Handle handle = 0;
};

// A push-to-talk entry uses down_cb and up_cb; a toggle entry down_cb and debounce_sec.
struct Win32PollSpec {
  std::string key_name;
  std::vector<int> vks;
  std::function<void()> down_cb;
  std::function<void()> up_cb;
  double debounce_sec = 0.0;
};

// The ten callback names of register_dynamic_hotkeys; a missing or empty one is absent.
inline constexpr std::string_view kHotkeyCallbackNames[] = {
    "on_ptt_down",  "on_ptt_up",    "on_ptt_chat_down", "on_ptt_chat_up",    "on_toggle_loopback",
    "on_cycle_target_lang", "on_callout", "on_screen_read", "on_toggle_overlay", "on_toggle_lock",
};

// The eight hotkey settings of a settings object as bindings. A value that is not text counts
// as empty (its binding is off) instead of failing the whole registration.
std::map<std::string, std::string> hotkey_bindings_from_settings(const nlohmann::ordered_json& settings);

}  // namespace qv::sound_core
