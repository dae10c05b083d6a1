// The settings save from the page: the patch is merged into a copy of the settings, the few
// keys that need it are normalised, the chat region is kept in step with the selected game,
// the copy is published and written under _config_lock; then, without the lock, every part of
// the running client that depends on the settings is brought up to date.
#include <set>
#include <string>

#include "common/unicode.h"
#include "common/utf8.h"
#include "display_reader/capture_region.h"
#include "game_tables/game_profiles.h"
#include "hud_panes/durations.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_config.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/page_script.h"

namespace qv::main_shell {
namespace {

using detail::flag_or;
using detail::member_or_null;
using detail::value_text;

constexpr size_t kChatKeyMaxChars = 24;

// Choices and names are compared trimmed and case-blind, as the rest of the client reads them.
std::string folded(const json& v) { return py_lower(py_strip(value_text(v))); }

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

bool usable_region(const json& region) {
  return region.is_object() && display_reader::normalize_capture_region(region).has_value();
}

// What the patch asks of the running client besides the stored keys.
struct SaveEffects {
  bool has_explicit_region = false;
  bool rebind = false;
  bool caption_toggled = false;
  bool game_changed = false;
  bool lb_dev_changed = false;
  bool ask_unfiltered_consent = false;
};

}  // namespace

json DesktopWebViewBridge::save_config(const json& patch) {
  SaveEffects fx;
  fx.has_explicit_region = patch.is_object() && patch.contains("capture_region");
  {
    std::lock_guard<std::recursive_mutex> lock(_config_lock);
    json cfg = *config_data.get();
    const std::string old_game = detail::selected_game(cfg);
    const json old_lb_dev = member_or_null(cfg, "loopback_device_index");
    const bool patch_names_game = patch.is_object() && patch.contains("game_profile");
    const std::set<std::string> killed =
        patch_names_game ? _killed_features_for_game(json(value_text(patch["game_profile"]))) : _killed_features_for_game();
    const bool voice_troll_on = flag_or(*_advanced_states.get(), "voice_troll", false);

    try {
      // The region map is worked on as one object; a patch that sends the key itself replaces
      // it in the settings, and the region step below then writes into the map it replaced.
      if (!member_or_null(cfg, "per_game_capture_regions").is_object()) cfg["per_game_capture_regions"] = json::object();
      json per_game = cfg["per_game_capture_regions"];
      bool per_game_replaced = false;

      if (!patch.is_object() && py_truthy(patch)) throw std::invalid_argument("save_config: the patch is not a map");
      if (patch.is_object()) {
        for (const auto& [key, sent] : patch.items()) {
          if (detail::FORBIDDEN_CONFIG_KEYS.count(key) != 0) continue;
          json v = sent;
          if (key == "profanity_filter_mode") {
            if (detail::is_unfiltered_profanity_mode(v) && !unfiltered_profanity_enabled.load()) {
              fx.ask_unfiltered_consent = true;
              continue;
            }
          } else if (key == "voice_effect") {
            if (folded(v) == "bassboost_troll" && !(voice_troll_on && killed.count("voice_troll") == 0)) v = "normal";
          } else if (key == "overlay_ghost_duration_sec") {
            v = hud_panes::clamp_ghost_duration_sec(v);
          } else if (key == "close_button_action") {
            v = folded(v) == "exit" ? "exit" : "minimize";
          } else if (key == "auto_chat_channel") {
            v = folded(v) == "all" ? "all" : "team";
          } else if (key == "game_team_chat_key" || key == "game_all_chat_key") {
            std::string chat_key = utf8_take_first(py_upper(py_strip(value_text(v))), kChatKeyMaxChars);
            if (chat_key.empty()) chat_key = key == "game_team_chat_key" ? "Y" : "T";
            v = chat_key;
          }
          if (key == "game_profile" && value_text(v) != old_game) fx.game_changed = true;
          if (key == "per_game_capture_regions") per_game_replaced = true;
          cfg[key] = std::move(v);
          if (starts_with(key, "hotkey_")) fx.rebind = true;
          if (key == "live_voice_caption_enabled") fx.caption_toggled = true;
        }
      }

      // Region step: the chat region always belongs to the selected game.
      const std::string cur_game = detail::selected_game(cfg);
      if (fx.has_explicit_region) {
        const json& reg_val = patch["capture_region"];
        if (usable_region(reg_val)) {
          json reg_copy = reg_val;
          if (!reg_copy.contains("preset")) reg_copy["preset"] = false;
          cfg["capture_region"] = reg_copy;
          per_game[cur_game] = std::move(reg_copy);
        } else {
          cfg["capture_region"] = nullptr;
          per_game.erase(cur_game);
        }
      } else if (fx.game_changed) {
        const json& saved_custom = member_or_null(per_game, cur_game);
        cfg["capture_region"] =
            usable_region(saved_custom) ? saved_custom : game_tables::resolve_game_preset_chat_region(cur_game);
      }
      if (!per_game_replaced) cfg["per_game_capture_regions"] = std::move(per_game);

      _sanitize_voice_behavior_config(cfg);
      fx.lb_dev_changed = member_or_null(cfg, "loopback_device_index") != old_lb_dev;
    } catch (...) {
      // Keys merged so far stay in the live settings; the file is not written.
      config_data.store(std::move(cfg));
      throw;
    }
    // Refused whole: the live settings stay as they were and still reach the page.
    if (!detail::settings_depth_fits(cfg)) throw std::invalid_argument("save_config: the settings would be nested too deeply");
    config_data.store(std::move(cfg));
    _persist_config();
  }
  if (fx.ask_unfiltered_consent) _eval_js(page_script("__qvOpenUnfilteredConsent"));

  _apply_audio_behavior_config();
  if (fx.has_explicit_region || fx.game_changed) screen_ocr->reset();
  if (fx.game_changed) _enforce_feature_kill_switches();
  if (fx.rebind) _register_hotkeys_from_config();

  std::shared_ptr<const json> cfg = config_data.get();
  audio_engine->configure_devices(member_or_null(*cfg, "input_device_index"),
                                  member_or_null(*cfg, "loopback_device_index"));
  if (running.load()) {
    cfg = config_data.get();
    const bool captions_on = flag_or(*cfg, "live_voice_caption_enabled", true);
    if (fx.caption_toggled) {
      if (captions_on) {
        audio_engine->start_loopback();
      } else if (!_snippet_active.load()) {
        audio_engine->stop_loopback();
      }
    } else if (fx.lb_dev_changed && captions_on) {
      audio_engine->stop_loopback();
      audio_engine->start_loopback();
    }
    if (value_text(member_or_null(*cfg, "mic_activation_mode")) == "vad") {
      audio_engine->start_mic_vad();
    } else if (audio_engine->mic_vad_running()) {
      audio_engine->stop_mic_vad();
    }
  }

  if (enable_overlay) {
    cfg = config_data.get();
    bool touches_overlay = flag_or(*cfg, "show_overlay", true) || (patch.is_object() && patch.contains("show_overlay"));
    if (!touches_overlay && patch.is_object()) {
      for (const auto& [key, value] : patch.items()) touches_overlay = touches_overlay || starts_with(key, "overlay_");
    }
    if (touches_overlay) overlay_host->update_from_config(*cfg);
  }

  _push_snapshot();
  cfg = config_data.get();
  json data = json::object();
  for (const char* key : {"voice_effect", "profanity_filter_mode", "mic_activation_mode", "silence_timeout_sec",
                          "idle_auto_pause_sec", "source_lang", "target_lang", "game_profile", "headphone_tts_enabled",
                          "monitor_headphone"}) {
    data[key] = member_or_null(*cfg, key);
  }
  _emit_qa_telemetry("config_saved", data);
  return json{{"ok", true}};
}

}  // namespace qv::main_shell
