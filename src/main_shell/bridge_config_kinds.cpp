// The kinds of value each default settings key may hold. A hand-edited or foreign file can hold
// anything; a value of another kind would reach readers that trust it (a text overlay_x breaks
// the overlay's geometry at every start), so the load sets it back to its default.
#include <string_view>

#include "main_shell/bridge_config.h"
#include "main_shell/bridge_detail.h"

namespace qv::main_shell {
namespace {

enum Kind : unsigned { kText = 1, kBool = 2, kInteger = 4, kFloat = 8, kNull = 16, kList = 32, kMap = 64 };
constexpr unsigned kNumber = kInteger | kFloat;
// Switches are read by their truth value everywhere, and files of the original spell them 0 / 1 too.
constexpr unsigned kSwitch = kBool | kInteger;

struct KeyKinds {
  std::string_view key;
  unsigned kinds;
};

// Keys the load repairs by rules of their own (advanced switches, subtitle time, voice
// behaviour, languages) are not listed: those rules take text numbers and other forms.
constexpr KeyKinds kKeyKinds[] = {
    {"profanity_filter_mode", kText},
    {"game_profile", kText},
    {"translation_engine", kText},
    {"theme", kText},
    {"show_overlay", kSwitch},
    {"overlay_mode", kText},
    {"overlay_x", kInteger},
    {"overlay_y", kInteger},
    {"overlay_w", kInteger},
    {"overlay_h", kInteger},
    {"overlay_opacity", kNumber},
    {"overlay_click_through", kSwitch},
    {"manual_clipboard_mode", kSwitch},
    {"auto_copy_translation", kSwitch},
    {"headphone_tts_enabled", kSwitch},
    {"live_voice_caption_enabled", kSwitch},
    {"monitor_headphone", kSwitch},
    {"mic_clarity_boost", kSwitch},
    {"ghost_overlay_enabled", kSwitch},
    {"input_device_index", kInteger | kNull},
    {"game_output_device_index", kInteger | kNull},
    {"loopback_device_index", kInteger | kNull},
    {"game_volume", kInteger},
    {"headphone_volume", kInteger},
    {"voice_effect", kText},
    {"hotkey_voice_game", kText},
    {"hotkey_voice_chat", kText},
    {"hotkey_game_ptt", kText},
    {"auto_chat_channel", kText},
    {"game_team_chat_key", kText},
    {"game_all_chat_key", kText},
    {"hotkey_listen_team", kText},
    {"hotkey_lang_cycle", kText},
    {"hotkey_callout", kText},
    {"hotkey_screen_read", kText},
    {"hotkey_ov_toggle", kText},
    {"hotkey_ov_lock", kText},
    {"close_button_action", kText},
    {"capture_region", kMap | kNull},
    {"per_game_capture_regions", kMap},
};

unsigned kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return kText;
    case json::value_t::boolean: return kBool;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return kInteger;
    case json::value_t::number_float: return kFloat;
    case json::value_t::null: return kNull;
    case json::value_t::array: return kList;
    case json::value_t::object: return kMap;
    default: return 0;
  }
}

}  // namespace

std::vector<std::string> detail::reset_mistyped_settings(json& cfg) {
  std::vector<std::string> reset;
  for (const KeyKinds& entry : kKeyKinds) {
    auto it = cfg.find(entry.key);
    if (it == cfg.end() || (kind_of(*it) & entry.kinds) != 0) continue;
    *it = DEFAULT_WEBVIEW_CONFIG.at(std::string(entry.key));
    reset.emplace_back(entry.key);
  }
  return reset;
}

}  // namespace qv::main_shell
