// The settings map and its file: defaults, load, save, the voice-behaviour rules and the
// language normalisation.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/atomic_file.h"
#include "common/json_parse.h"
#include "common/json_text.h"
#include "common/unicode.h"
#include "game_tables/languages.h"
#include "hud_panes/durations.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_config.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/tables.h"

namespace qv::main_shell {

// Settings live as one JSON map that moves between disk, memory and the capture engine. Loading
// starts from these defaults, lays the stored top-level keys over them and then applies the type,
// voice and language rules, so an absent or malformed file still gives a full map. Saving filters
// and normalises a copy, puts that copy back in memory and then writes it. The bridge methods that
// change the map hold _config_lock and store a whole new map instead of editing the shared one.
const json DEFAULT_WEBVIEW_CONFIG = {
    {"app_language", "tr"},
    {"profanity_filter_mode", "mask"},
    {"game_profile", game_tables::DEFAULT_GAME_PROFILE},
    {"source_lang", "tr"},
    {"target_lang", "en"},
    {"team_source_lang", "auto"},
    {"quick_target_langs", {"en", "de", "ru", "fr", "es", "tr"}},
    {"translation_engine", "pro_cloud"},
    {"theme", "obsidian"},
    {"show_overlay", true},
    {"overlay_mode", "panel"},
    {"overlay_x", 60},
    {"overlay_y", 60},
    {"overlay_w", 520},
    {"overlay_h", 340},
    {"overlay_opacity", 0.85},
    {"overlay_click_through", false},
    {"overlay_ghost_duration_sec", 4.5},
    {"manual_clipboard_mode", true},
    {"auto_copy_translation", true},
    {"headphone_tts_enabled", true},
    {"live_voice_caption_enabled", true},
    {"monitor_headphone", true},
    {"mic_clarity_boost", true},
    {"ghost_overlay_enabled", true},
    {"input_device_index", nullptr},
    {"game_output_device_index", nullptr},
    {"loopback_device_index", nullptr},
    {"game_volume", 40},
    {"headphone_volume", 25},
    {"voice_effect", "normal"},
    {"tts_voice_gender", "male"},
    {"mic_activation_mode", "ptt"},
    {"silence_timeout_sec", 1.2},
    {"idle_auto_pause_sec", 180},
    {"hotkey_voice_game", "M"},
    {"hotkey_voice_chat", "N"},
    {"hotkey_game_ptt", "V"},
    {"auto_chat_channel", "team"},
    {"game_team_chat_key", "Y"},
    {"game_all_chat_key", "T"},
    {"hotkey_listen_team", "F11"},
    {"hotkey_lang_cycle", "F6"},
    {"hotkey_callout", "F7"},
    {"hotkey_screen_read", "F8"},
    {"hotkey_ov_toggle", "F9"},
    {"hotkey_ov_lock", "F10"},
    {"close_button_action", "minimize"},
    {"capture_region", nullptr},
    {"per_game_capture_regions", json::object()},
    {"advanced_states", {{"auto_chat", false}, {"auto_ptt", false}, {"screen_read", false}, {"voice_troll", false}}},
};

namespace detail {

// Returns a reference into obj, or to one shared null when obj is no object or lacks the key. The
// result is valid only while obj lives and keeps that member, so don't pass a temporary and hold
// on to the reference.
const json& member_or_null(const json& obj, std::string_view key) {
  static const json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

std::string value_text(const json& v, const std::string& fallback) { return py_truthy(v) ? py_text(v) : fallback; }

// Only an absent or null setting takes the fallback. A stored empty string is returned as it is,
// whereas value_text replaces every value that py_truthy rejects.
std::string stored_setting(const json& cfg, std::string_view key, const char* fallback) {
  const json& v = member_or_null(cfg, key);
  if (v.is_null()) return fallback;
  return v.is_string() ? v.get<std::string>() : py_text(v);
}

std::string selected_game(const json& cfg, const std::string& fallback) {
  return value_text(member_or_null(cfg, "game_profile"), fallback);
}

// The default covers an absent key or a non-object only; a key stored as null is still judged by
// py_truthy.
bool flag_or(const json& obj, std::string_view key, bool absent) {
  if (!obj.is_object()) return absent;
  auto it = obj.find(key);
  return it == obj.end() ? absent : py_truthy(*it);
}

// A member of another type gives an empty string and is not converted, unlike in stored_setting.
std::string string_member(const json& obj, std::string_view key) {
  const json& v = member_or_null(obj, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool is_unfiltered_profanity_mode(const json& mode) {
  const std::string m = py_lower(py_strip(value_text(mode)));
  return m == "raw" || m == "unfiltered";
}

// Checked on load and again on save, so these top-level keys neither enter the map from the file
// nor reach the file from the map.
const std::set<std::string, std::less<>> FORBIDDEN_CONFIG_KEYS = {"api_key",       "openai_api_key", "groq_api_key",
                                                                  "session_token", "refresh_token",  "password"};
const std::set<std::string, std::less<>> TRANSLATION_LANG_SET(game_tables::SUPPORTED_TRANSLATION_LANG_CODES.begin(),
                                                              game_tables::SUPPORTED_TRANSLATION_LANG_CODES.end());
const std::set<std::string, std::less<>> UI_LANG_SET(game_tables::SUPPORTED_UI_LANG_CODES.begin(),
                                                     game_tables::SUPPORTED_UI_LANG_CODES.end());

}  // namespace detail

namespace {

namespace fs = std::filesystem;

const char* const kAdvancedKeys[] = {"auto_chat", "auto_ptt", "screen_read", "voice_troll"};

using detail::member_or_null;
using detail::value_text;

bool contains(const json& list, const std::string& code) {
  return std::any_of(list.begin(), list.end(), [&](const json& item) { return item == code; });
}

// The fallback is returned without being checked against the accepted set, so callers must pass
// one that is valid for their setting.
std::string normalized_code(const json& v, const std::string& fallback,
                            const std::set<std::string, std::less<>>& accepted, bool auto_ok = false) {
  const std::string code = game_tables::normalize_lang_code(value_text(v, fallback), fallback);
  if ((auto_ok && code == "auto") || accepted.count(code) != 0) return code;
  return fallback;
}

// Binary mode keeps line endings and a leading byte order mark as stored; the loader removes the
// mark itself. An empty file gives an empty string, not an exception.
std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("settings file cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("settings file cannot be read");
  return text.str();
}

// Sanitised values handed to the capture engine.
struct AudioBehavior {
  bool mic_clarity_boost = true;
  sound_core::VoiceBehavior args;
};

// Does no clamping, so _sanitize_voice_behavior_config must have run on cfg first, as both callers
// ensure. An absent boost key counts as on.
AudioBehavior audio_behavior_of(const json& cfg) {
  AudioBehavior b;
  const json& boost = member_or_null(cfg, "mic_clarity_boost");
  b.mic_clarity_boost = cfg.contains("mic_clarity_boost") ? py_truthy(boost) : true;
  b.args.silence_timeout_sec = py_float(member_or_null(cfg, "silence_timeout_sec")).value_or(1.2);
  b.args.idle_auto_pause_sec = py_float(member_or_null(cfg, "idle_auto_pause_sec")).value_or(180.0);
  return b;
}

void configure_engine(CaptureEnginePort& engine, const AudioBehavior& b) {
  engine.set_mic_clarity_boost(b.mic_clarity_boost);
  engine.configure_voice_behavior(b.args);  // thresholds left at 110.0 / 95.0
}

}  // namespace

// Keeps the user's order and drops duplicates and unsupported codes. With fewer than two left, the
// whole default list is appended, not just enough to reach two: ["de", "de"] shrinks to ["de"],
// then every default except "de" follows it.
json _normalize_quick_target_langs(const json& raw) {
  json out = json::array();
  if (raw.is_array()) {
    for (const json& item : raw) {
      const std::string code = game_tables::normalize_lang_code(value_text(item, ""), "");
      if (detail::TRANSLATION_LANG_SET.count(code) != 0 && !contains(out, code)) out.push_back(code);
    }
  }
  if (out.size() < 2) {
    for (const std::string& code : detail::DEFAULT_QUICK_TARGET_LANGS) {
      if (!contains(out, code)) out.push_back(code);
    }
  }
  return out;
}

// Runs on load and on save, so the map in memory and the written file hold codes that passed the
// same rules.
void _normalize_config_langs(json& data) {
  data["app_language"] = normalized_code(member_or_null(data, "app_language"), "tr", detail::UI_LANG_SET);
  data["source_lang"] = normalized_code(member_or_null(data, "source_lang"), "tr", detail::TRANSLATION_LANG_SET);
  data["target_lang"] = normalized_code(member_or_null(data, "target_lang"), "en", detail::TRANSLATION_LANG_SET);
  // The one setting that passes auto_ok, so "auto" is accepted here even if the translation set
  // does not list it.
  data["team_source_lang"] = normalized_code(member_or_null(data, "team_source_lang"), "auto", detail::TRANSLATION_LANG_SET, true);
  data["quick_target_langs"] = _normalize_quick_target_langs(member_or_null(data, "quick_target_langs"));
}

// Builds a fresh object, so the result has exactly the four known keys, each a real boolean.
// Unknown keys are dropped, and a non-object input reads as null for each key. The loader's
// get<bool>() depends on this.
json _normalized_advanced_states(const json& saved) {
  json out = json::object();
  for (const char* key : kAdvancedKeys) out[key] = py_truthy(member_or_null(saved, key));
  return out;
}

// Rewrites the four voice settings in place and touches no bridge state, which lets the loader and
// the construction path call it without a bridge.
void DesktopWebViewBridge::_sanitize_voice_behavior_config(json& data) {
  auto choice = [&](const char* key, const char* fallback, std::initializer_list<const char*> accepted) {
    // Trimmed and lower-cased before the comparison, and the cleaned text is what gets stored: "
    // VAD " becomes "vad", while an unlisted word becomes the fallback.
    const std::string text = py_lower(py_strip(value_text(member_or_null(data, key), fallback)));
    const bool ok = std::any_of(accepted.begin(), accepted.end(), [&](const char* a) { return text == a; });
    data[key] = ok ? text : std::string(fallback);
  };
  choice("tts_voice_gender", "male", {"male", "female"});
  choice("mic_activation_mode", "ptt", {"ptt", "toggle", "vad"});

  // min/max in Python's argument order, so NaN ends at the upper bound.
  const double silence = py_float(member_or_null(data, "silence_timeout_sec")).value_or(1.2);
  const double upper = silence < 4.0 ? silence : 4.0;
  // The result lies between 0.5 and 4.0 seconds: 0.2 becomes 0.5, 7 becomes 4.0 and 1.234 becomes
  // 1.23. A value that can't be read as a number was already replaced by 1.2.
  data["silence_timeout_sec"] = py_round(upper > 0.5 ? upper : 0.5, 2);

  const std::optional<double> idle = py_float(member_or_null(data, "idle_auto_pause_sec"));
  int64_t seconds = 180;
  // Infinity and NaN keep the default of 180 here, unlike the silence timeout, where NaN ends at
  // the upper bound.
  if (idle && std::isfinite(*idle)) {
    const double whole = std::trunc(*idle);
    // Clamped while still a double, because converting an out-of-range double to int64_t is
    // undefined. Fractions are cut first: 45.9 gives 45, 12 gives 30 and 5000 gives 900.
    seconds = static_cast<int64_t>(std::max(30.0, std::min(900.0, whole)));
  }
  data["idle_auto_pause_sec"] = seconds;
}

void DesktopWebViewBridge::_apply_audio_behavior_config() {
  AudioBehavior behavior;
  {
    // Covers the read, the change and the store together; otherwise a save running in between
    // could have its map overwritten by this older copy.
    std::lock_guard<std::recursive_mutex> lock(_config_lock);
    json cfg = *config_data.get();
    _sanitize_voice_behavior_config(cfg);
    behavior = audio_behavior_of(cfg);
    config_data.store(std::move(cfg));
  }
  // Uses the local copy after the lock is released, so a slow engine call doesn't hold up other
  // users of the settings.
  configure_engine(*audio_engine, behavior);
}

// Takes the map and engine as arguments and no lock, so it needs no finished bridge. The caller's
// cfg is left sanitised.
void detail::apply_audio_behavior_at_construction(json& cfg, CaptureEnginePort& engine) {
  DesktopWebViewBridge::_sanitize_voice_behavior_config(cfg);
  configure_engine(engine, audio_behavior_of(cfg));
}

json DesktopWebViewBridge::_load_config() {
  bool unusable = false;
  // The flag is local and dropped, so this call leaves _config_file_unusable as it was.
  return detail::load_config_file(config_path, unusable);
}

// Reserves one nesting level for whatever carries the settings: with a limit of 64, a map 63
// levels deep fits and one of 64 does not.
bool detail::settings_depth_fits(const json& cfg) {
  constexpr int kSettingsCarrierLevels = 1;
  return json_depth(cfg) <= kMaxJsonDepth - kSettingsCarrierLevels;
}

// An absent file is a normal first start and leaves unusable false. A file that can't be read,
// isn't an object, nests too deeply or held mistyped values sets it. The mistyped list may be null
// and is assigned only once a file has been accepted.
json detail::load_config_file(const std::string& path, bool& unusable, std::vector<std::string>* mistyped) {
  json cfg = DEFAULT_WEBVIEW_CONFIG;
  unusable = false;
  std::error_code ec;
  // The error_code overload doesn't throw; a failed check is treated like an absent file.
  if (fs::is_regular_file(path, ec)) {
    bool taken = false;
    try {
      std::string text = read_whole_file(path);
      if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
      const json parsed = qv::parse_json(text);
      if (parsed.is_object() && detail::settings_depth_fits(parsed)) {
        for (const auto& [key, value] : parsed.items()) {
          // Replaces the whole top-level value without merging nested objects; keys that have no
          // default are kept too.
          if (detail::FORBIDDEN_CONFIG_KEYS.count(key) == 0) cfg[key] = value;
        }
        taken = true;
        // Must come before the normalisers below, which would quietly convert or replace wrong
        // types and so hide them from this check.
        const std::vector<std::string> reset = reset_mistyped_settings(cfg);
        // The user's file is kept as it was, beside the one the first save writes.
        if (!reset.empty()) unusable = true;
        if (mistyped) *mistyped = reset;
      }
    } catch (const std::exception&) {
      // Unreadable or malformed: the defaults, and the file is kept aside at the first save.
    }
    if (!taken) unusable = true;
  }

  // Has to precede the voice_effect test, which reads voice_troll as a boolean.
  cfg["advanced_states"] = _normalized_advanced_states(member_or_null(cfg, "advanced_states"));
  // Trimmed and case-blind: the playback side reads the preset the same way.
  const std::string effect = py_lower(py_strip(value_text(member_or_null(cfg, "voice_effect"), "")));
  // The preset survives only while its advanced switch is on. The cleaned text serves the
  // comparison alone; any other effect stays in the map as stored.
  if (effect == "bassboost_troll" && !cfg["advanced_states"]["voice_troll"].get<bool>()) cfg["voice_effect"] = "normal";
  cfg["overlay_ghost_duration_sec"] = hud_panes::clamp_ghost_duration_sec(member_or_null(cfg, "overlay_ghost_duration_sec"));
  DesktopWebViewBridge::_sanitize_voice_behavior_config(cfg);
  _normalize_config_langs(cfg);
  return cfg;
}

// The map handed back in cleaned is the one that was serialised, so the caller can store it and
// keep memory and file equal. advanced_fallback is used only when current has no advanced_states
// object.
std::string detail::config_save_text(const json& current, const json& advanced_fallback, json& cleaned) {
  cleaned = json::object();
  for (const auto& [key, value] : current.items()) {
    if (detail::FORBIDDEN_CONFIG_KEYS.count(key) == 0) cleaned[key] = value;
  }
  const json& saved = member_or_null(cleaned, "advanced_states");
  cleaned["advanced_states"] = _normalized_advanced_states(saved.is_object() ? saved : advanced_fallback);
  cleaned["overlay_ghost_duration_sec"] = hud_panes::clamp_ghost_duration_sec(member_or_null(cleaned, "overlay_ghost_duration_sec"));
  _normalize_config_langs(cleaned);
  return json_file_text(cleaned, "\r\n");
}

void DesktopWebViewBridge::_persist_config() {
  // Held through the file write, so two saves can't finish in the wrong order and leave older
  // settings on disk.
  std::lock_guard<std::recursive_mutex> lock(_config_lock);
  const fs::path target(config_path);
  // A bare file name has no parent, and there is then no directory to create.
  if (target.has_parent_path()) fs::create_directories(target.parent_path());

  json cleaned;
  const std::string text = detail::config_save_text(*config_data.get(), *_advanced_states.get(), cleaned);
  config_data.store(std::move(cleaned));

  if (_config_file_unusable) {
    // The file held no settings we could read; keep it for the user instead of replacing it.
    const std::string kept = config_path + ".bad";
    // The old file must be moved before the write below, which would otherwise replace it.
    if (std::rename(config_path.c_str(), kept.c_str()) == 0) {
      _log_event("Ayar dosyası okunamadı ya da hatalı türde değerler içeriyordu; " + kept +
                 " olarak saklandı, yeni ayar dosyası yazılıyor.");
    } else if (errno != ENOENT) {
      // Any failure other than the file being gone stops the save before the write. The flag stays
      // set, so the next save tries the move again.
      throw std::system_error(errno, std::generic_category(), "settings file could not be kept aside");
    }
    // Cleared once the old file is out of the way, so later saves don't move the newly written
    // settings onto the kept copy.
    _config_file_unusable = false;
  }
  atomic_write_file(config_path, text);
}

}  // namespace qv::main_shell
