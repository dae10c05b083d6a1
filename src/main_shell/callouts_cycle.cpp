// Target-language cycling: each press moves target_lang to the next favourite that differs from
// the source language. The read, the choice and the in-memory write are one hold of the settings
// lock, so two presses at once take two steps; the notice, the file write, the log line, the
// toast and the snapshot follow outside it, in that order.
#include <algorithm>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "game_tables/languages.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_config.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/bridge_reply.h"
#include "main_shell/page_script.h"
#include "main_shell/tables.h"

namespace qv::main_shell {
namespace detail {
namespace {

json language_options_json() {
  json options = json::object();
  for (const auto& [name, option] : game_tables::LANGUAGE_OPTIONS) {
    json entry{{"code", option.code}};
    if (!option.native_label.empty()) entry["native_label"] = option.native_label;
    options[name] = std::move(entry);
  }
  return options;
}

json english_names_json() {
  json names = json::object();
  for (const auto& [code, name] : game_tables::LANG_ENGLISH_NAMES) names[code] = name;
  return names;
}

}  // namespace

const json LANG_CODE_TO_LABEL = build_lang_code_to_label(language_options_json(), english_names_json());

std::string target_lang_label(const std::string& code) {
  if (const auto it = LANG_CODE_TO_LABEL.find(code); it != LANG_CODE_TO_LABEL.end()) {
    return it->is_string() ? it->get<std::string>() : py_text(*it);
  }
  if (const auto it = game_tables::LANG_ENGLISH_NAMES.find(code); it != game_tables::LANG_ENGLISH_NAMES.end()) {
    return it->second;
  }
  return py_upper(code);
}

}  // namespace detail

namespace {

using detail::member_or_null;
using detail::value_text;

// The target after `current` among the favourites that differ from `source`.
std::string next_target(const std::string& source, const std::string& current, const json& pool) {
  std::vector<std::string> candidates;
  for (const json& code : pool) {
    if (code.get<std::string>() != source) candidates.push_back(code.get<std::string>());
  }
  if (candidates.empty()) {
    for (const std::string& code : detail::DEFAULT_QUICK_TARGET_LANGS) {
      if (code != source) candidates.push_back(code);
    }
  }
  if (candidates.empty()) candidates.push_back("en");
  const auto at = std::find(candidates.begin(), candidates.end(), current);
  if (at == candidates.end()) return candidates.front();
  return candidates[static_cast<size_t>(at - candidates.begin() + 1) % candidates.size()];
}

}  // namespace

json DesktopWebViewBridge::cycle_target_language() {
  std::string source, next;
  {
    std::lock_guard<std::recursive_mutex> lock(_config_lock);
    json cfg = *config_data.get();
    source = game_tables::normalize_lang_code(value_text(member_or_null(cfg, "source_lang"), "tr"), "tr");
    const std::string current =
        game_tables::normalize_lang_code(value_text(member_or_null(cfg, "target_lang"), "en"), "en");
    next = next_target(source, current, _normalize_quick_target_langs(member_or_null(cfg, "quick_target_langs")));
    cfg["target_lang"] = next;
    config_data.store(std::move(cfg));
  }

  const std::string label = detail::target_lang_label(next);
  const std::string src_upper = py_upper(source);
  const std::string next_upper = py_upper(next);
  if (enable_overlay) {
    overlay_host->show_notice("Hedef Dil", src_upper + " -> " + next_upper, label + " (" + next_upper + ")", 2400);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(_config_lock);
    _persist_config();
  }
  _log_event("Hedef dil değiştirildi: " + src_upper + " -> " + next_upper + " (" + label + ")");
  _eval_js(page_script("__qvShowToast", {json("Hedef dil: " + label + " (" + next_upper + ")"), json(false)}));
  _push_snapshot();
  return reply_ok(json{{"target_lang", next}, {"label", label}});
}

}  // namespace qv::main_shell
