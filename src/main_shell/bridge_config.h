#pragma once
// The client's settings map (ClientConfig): its 51 default keys, the keys that never enter it,
// and the language normalisation both the settings load and save apply. The file side lives in
// DesktopWebViewBridge::_load_config / _persist_config (bridge_config.cpp).
#include <set>
#include <string>

#include "common/py_value.h"

namespace qv::main_shell {

// The defaults, in the order the settings file lists them.
extern const json DEFAULT_WEBVIEW_CONFIG;

inline constexpr const char* kConfigFileName = "client_config.json";

namespace detail {
// Never loaded from the file, written to it or taken from the page.
extern const std::set<std::string, std::less<>> FORBIDDEN_CONFIG_KEYS;
extern const std::set<std::string, std::less<>> TRANSLATION_LANG_SET;
extern const std::set<std::string, std::less<>> UI_LANG_SET;
}  // namespace detail

// A clean favourite target-language list from any value; `raw` is not changed.
json _normalize_quick_target_langs(const json& raw);
// Rewrites app_language, source_lang, target_lang, team_source_lang and quick_target_langs
// of a settings map in place (missing keys are added in that order). Takes no lock.
void _normalize_config_langs(json& data);

// The four advanced switches as booleans, from a settings `advanced_states` value (a value
// that is not a map gives all four false).
json _normalized_advanced_states(const json& saved);

}  // namespace qv::main_shell
