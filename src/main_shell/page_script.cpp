/*
 * Builds page calls as plain text: page_script_head writes the guarded opening,
 * call_with_raw_arguments adds the argument text and the closing, and the builders differ only in
 * how they make that argument text. classify_page_script gets its two heads from the same
 * page_script_head, so a change to the spelling reaches writer and sorter together.
 */
#include "main_shell/page_script.h"

#include <fmt/format.h>

#include <cmath>

#include "common/json_text.h"

namespace qv::main_shell {
namespace {

// The argument text goes in unescaped, so callers pass only JSON texts or fixed literals.
PageScript call_with_raw_arguments(std::string_view fn, std::string_view raw_arguments) {
  std::string out = page_script_head(fn);
  out.append(raw_arguments);
  out.append(");");
  return out;
}

// substr cuts at the end of a shorter text, so that text compares unequal instead of throwing.
bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

}  // namespace

std::string page_script_head(std::string_view fn) {
  std::string out;
  // The fixed pieces take 19 characters, so one reservation covers the whole head.
  out.reserve(2 * fn.size() + 20);
  out.append("window.").append(fn).append(" && window.").append(fn).append("(");
  return out;
}

PageScript page_script(std::string_view fn) { return call_with_raw_arguments(fn, ""); }

PageScript page_script(std::string_view fn, const std::vector<json>& args, JsonTextOptions options) {
  std::string raw;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i != 0) raw.append(", ");
    raw.append(json_text(args[i], options));
  }
  return call_with_raw_arguments(fn, raw);
}

PageScript mic_level_script(double level, bool active, bool chat_take) {
  // 130 becomes 100.0 and -5 becomes 0.0.
  double clamped = std::isnan(level) ? 0.0 : std::min(100.0, std::max(0.0, level));
  clamped = py_round(clamped, 1);
  // One decimal of the rounded value; +0.0 keeps a rounded -0.0 from printing a sign.
  const std::string raw =
      fmt::format("{:.1f}, {}, {}", clamped + 0.0, active ? "true" : "false", chat_take ? "\"chat\"" : "\"voice\"");
  return call_with_raw_arguments("__qvMicLevel", raw);
}

const PageScript& toast_ocr_empty_script() {
  static const PageScript script = call_with_raw_arguments("__qvToastI18n", "\"toast_ocr_empty\", true");
  return script;
}

PageScriptKind classify_page_script(std::string_view script) {
  static const std::string snapshot_head = page_script_head("__qvSyncState");
  static const std::string level_head = page_script_head("__qvMicLevel");
  // The head ends in "(", so a function whose name merely begins the same way does not match.
  if (starts_with(script, snapshot_head)) return PageScriptKind::snapshot;
  if (starts_with(script, level_head)) return PageScriptKind::mic_level;
  return PageScriptKind::event;
}

}  // namespace qv::main_shell
