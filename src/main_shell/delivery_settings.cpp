// Settings reads of translation delivery, with Python's truth and text rules.
#include "common/unicode.h"
#include "main_shell/bridge_detail.h"

namespace qv::main_shell::detail {

// The result refers into cfg itself or to one shared static null, so cfg must outlive its use.
const json& setting(const json& cfg, std::string_view key) {
  static const json null_value;
  if (!cfg.is_object()) return null_value;
  const auto it = cfg.find(key);
  return it == cfg.end() ? null_value : *it;
}

std::string text_or(const json& v, const std::string& fallback) { return py_truthy(v) ? py_text(v) : fallback; }

// The fallback covers an absent key or a non-object cfg; a key stored as null counts as false.
bool truthy_or(const json& cfg, std::string_view key, bool fallback) {
  if (!cfg.is_object()) return fallback;
  const auto it = cfg.find(key);
  return it == cfg.end() ? fallback : py_truthy(*it);
}

// " FEMALE " becomes "female"; any other text becomes "male".
std::string normalized_voice_gender(const json& cfg) {
  const std::string gender = py_lower(py_strip(text_or(setting(cfg, "tts_voice_gender"), "male")));
  return gender == "female" ? gender : "male";
}

}  // namespace qv::main_shell::detail
