#pragma once
// Steps of the bridge that also run before the bridge object exists (construction), or that
// several of its files share. Internal to main_shell.
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "common/py_value.h"
#include "game_tables/game_profiles.h"
#include "main_shell/bridge_ports.h"

namespace qv::main_shell::detail {

// Whether the settings map `cfg` can travel in every carrier of the settings. The snapshot
// ("config") and the diagnostics bundle ("settings") hold the map one level down, and a save's
// reply holds single values one level below the map's members: so the map may nest one level
// less than any JSON text. A file deeper than that is treated as damaged; a save that would make
// the map deeper is refused.
bool settings_depth_fits(const json& cfg);

// The settings map from the file at `path` and the defaults. `unusable` tells whether a file
// was there that gave no settings object, or held values of the wrong kind; those keys, set back
// to their defaults, go to `mistyped` when given.
json load_config_file(const std::string& path, bool& unusable, std::vector<std::string>* mistyped = nullptr);
// Sets every default key whose value has a kind the settings table does not allow back to its
// default; answers those keys.
std::vector<std::string> reset_mistyped_settings(json& cfg);
// The settings file text for the map `current`: forbidden keys dropped, switches, ghost duration
// and languages normalised (`advanced_fallback` when the map's switches are no map). `cleaned`
// receives the map the text spells.
std::string config_save_text(const json& current, const json& advanced_fallback, json& cleaned);
// Sanitises the voice-behaviour keys of `cfg` and hands the values to the engine.
void apply_audio_behavior_at_construction(json& cfg, CaptureEnginePort& engine);

// strftime of a wall-clock time (whole seconds), in UTC or local time.
std::string format_wall_time(double wall, bool utc, const char* format);
// "[HH:MM:SS] " (UTC) + text.
std::string runtime_log_memory_line(std::string_view clean_text);
// The file step of the runtime log in `dir`; every error is swallowed. Callers serialise it.
void append_runtime_log_file(const std::string& dir, const std::string& memory_line);
// The error's own class name, without namespaces ("DpapiError", "parse_error"); a server
// client's TransportError by its kind ("ConnectionError", "Timeout", "BadReply").
std::string error_type_name(const std::exception& error);

// The entry `key` of a settings map, null when it is missing (or `obj` is no map).
const json& member_or_null(const json& obj, std::string_view key);
// A settings value as text: its str() spelling, `fallback` for a false value (null, false, 0,
// empty); as the settings code reads choices and names.
std::string value_text(const json& v, const std::string& fallback = "");
// A setting as stored: its text (a string as it is, another value in its str() spelling);
// `fallback` only when the key is missing or null.
std::string stored_setting(const json& cfg, std::string_view key, const char* fallback);
// The selected game: game_profile as value_text reads it, `fallback` when it is missing or false.
std::string selected_game(const json& cfg, const std::string& fallback = game_tables::DEFAULT_GAME_PROFILE);
// The truth of a settings flag; `absent` when the key is missing.
bool flag_or(const json& obj, std::string_view key, bool absent);
// The entry `key` when it is a JSON string, else "" (tokens and e-mails of server replies
// count only as non-empty strings).
std::string string_member(const json& obj, std::string_view key);
// A profanity_filter_mode that needs the unfiltered consent: "raw" or "unfiltered", trimmed
// and in any letter case.
bool is_unfiltered_profanity_mode(const json& mode);

// tts_voice_gender trimmed and lower-cased: "female", else always "male".
std::string normalized_voice_gender(const json& cfg);

}  // namespace qv::main_shell::detail
