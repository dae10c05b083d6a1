// The server's feature switches: which of the four advanced features a game's rules turn off,
// and turning them off (one-way) in the bridge's state and the stored settings.
#include "common/unicode.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"

namespace qv::main_shell {
namespace {

// A value as text: null gives "", other non-texts their str() spelling.
std::string text_of(const json& value) {
  if (value.is_null()) return "";
  return value.is_string() ? value.get<std::string>() : py_text(value);
}

// Trimmed and lower-cased, as rule names and the selected game are both compared.
std::string folded(std::string_view text) { return py_lower(py_strip(text)); }

using detail::member_or_null;

}  // namespace

std::set<std::string> DesktopWebViewBridge::_game_profile_aliases(const json& game_profile) {
  const std::string raw = folded(text_of(game_profile));
  if (raw.empty()) return {"*"};
  std::set<std::string> aliases = {"*", raw};
  if (raw.find("counter-strike") != std::string::npos || raw.find("cs2") != std::string::npos) {
    aliases.insert("counter-strike 2 (cs2)");
    aliases.insert("counter-strike 2");
  }
  return aliases;
}

std::set<std::string> DesktopWebViewBridge::_killed_features_for_game(const std::optional<json>& game_profile) {
  const std::shared_ptr<const json> rules = feature_kill_switches.get();
  std::set<std::string> killed;
  if (!rules->is_object() || rules->empty()) return killed;

  json game;
  if (game_profile) {
    game = *game_profile;
  } else {
    const json& selected = member_or_null(*config_data.get(), "game_profile");
    game = py_truthy(selected) ? selected : json("");
  }
  const std::set<std::string> targets = _game_profile_aliases(game);
  const std::shared_ptr<const json> advanced = _advanced_states.get();

  for (const auto& [rule_game, features] : rules->items()) {
    if (targets.count(folded(rule_game)) == 0 || !features.is_object()) continue;
    for (const auto& [feature, flag] : features.items()) {
      if (py_truthy(flag) && advanced->contains(feature)) killed.insert(feature);
    }
  }
  return killed;
}

std::vector<std::string> DesktopWebViewBridge::_enforce_feature_kill_switches() {
  const std::set<std::string> killed = _killed_features_for_game();
  std::vector<std::string> disabled_now;
  if (killed.empty()) return disabled_now;
  {
    std::lock_guard<std::recursive_mutex> lock(_config_lock);
    json advanced = *_advanced_states.get();
    json cfg = *config_data.get();
    bool changed = false;
    for (const std::string& feature : killed) {
      json& state = advanced[feature];
      if (py_truthy(state)) {
        state = false;
        disabled_now.push_back(feature);
        changed = true;
      }
      const json& stored = member_or_null(cfg, "advanced_states");
      if (stored.is_object() && py_truthy(member_or_null(stored, feature.c_str()))) changed = true;
    }
    // Trimmed and case-blind, as the settings load and the playback side read the preset.
    if (killed.count("voice_troll") != 0 && folded(text_of(member_or_null(cfg, "voice_effect"))) == "bassboost_troll") {
      cfg["voice_effect"] = "normal";
      changed = true;
    }
    if (changed) {
      cfg["advanced_states"] = advanced;
      _advanced_states.store(std::move(advanced));
      config_data.store(std::move(cfg));
      _persist_config();
    }
  }
  if (!disabled_now.empty()) {
    std::string line = "Sunucu kill-switch aktif: ";
    for (size_t i = 0; i < disabled_now.size(); ++i) {
      if (i != 0) line += ", ";
      line += disabled_now[i];
    }
    _log_event(line + " devre dışı bırakıldı.");
  }
  return disabled_now;
}

}  // namespace qv::main_shell
