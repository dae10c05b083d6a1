// The QA event trail: while QV_QA_LOG_FILE names a file, every event is appended there as one
// JSON line and, as a short readable line, to its ".log" twin. Off costs one lookup.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "common/clock.h"
#include "common/json_text.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "relay_kit/redaction.h"

namespace qv::main_shell {
namespace {

constexpr size_t kCompactMaxChars = 400;

// Every string, at any depth, redacted; keys and other values as they are.
json redacted_copy(const json& value) {
  if (value.is_string()) return relay_kit::redact_diagnostic_text(value.get_ref<const std::string&>());
  if (value.is_array()) {
    json out = json::array();
    for (const json& item : value) out.push_back(redacted_copy(item));
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, item] : value.items()) out[key] = redacted_copy(item);
    return out;
  }
  return value;
}

// 2024-05-01T10:15:30.123456+00:00, the fraction left out when it is zero.
std::string iso_utc(double wall) {
  double whole = std::floor(wall);
  long long micros = std::llround((wall - whole) * 1e6);
  if (micros >= 1000000) {
    whole += 1;
    micros -= 1000000;
  }
  std::string text = detail::format_wall_time(whole, true, "%Y-%m-%dT%H:%M:%S");
  if (micros != 0) {
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, ".%06lld", micros);
    text += fraction;
  }
  return text + "+00:00";
}

std::string twin_path(const std::string& target) {
  const std::string suffix = ".jsonl";
  if (target.size() >= suffix.size()) {
    const std::string tail = py_lower(target.substr(target.size() - suffix.size()));
    if (tail == suffix) return target.substr(0, target.size() - suffix.size()) + ".log";
  }
  return target + ".log";
}

bool append_line(const std::string& path, const std::string& line) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return false;
  const std::string bytes = line + "\n";
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && wrote;
}

}  // namespace

void DesktopWebViewBridge::_emit_qa_telemetry(std::string_view event, const json& data) {
  const char* raw = std::getenv("QV_QA_LOG_FILE");
  if (!raw || !*raw) return;
  const std::string target = py_strip(raw);
  if (target.empty()) return;
  try {
    const json clean_data = data.is_object() ? redacted_copy(data) : json::object();
    const double utc_wall = wall_time_now();
    const std::string ts_local = detail::format_wall_time(wall_time_now(), false, "%H:%M:%S");
    const double epoch = wall_time_now();
    const std::string name = event.empty() ? std::string("event") : std::string(event);

    json entry = json::object();
    entry["ts_iso"] = iso_utc(utc_wall);
    entry["ts_local"] = ts_local;
    entry["ts_epoch"] = py_round(epoch, 3);
    entry["source"] = "parlivo_app";
    entry["event"] = name;
    entry["data"] = clean_data;
    const std::string json_line = json_text(entry);  // NaN and the like drop the event here

    std::string compact = clean_data.empty() ? std::string() : json_text(clean_data);
    if (utf8_length(compact) > kCompactMaxChars) compact = utf8_take_first(compact, kCompactMaxChars - 3) + "...";
    std::string human_line = "[" + ts_local + "] [parlivo_app] " + name;
    if (!compact.empty()) human_line += " | " + compact;
    const std::string log_txt = twin_path(target);

    std::lock_guard<std::mutex> lock(_qa_log_lock);
    namespace fs = std::filesystem;
    const fs::path folder = fs::absolute(target).parent_path();
    fs::create_directories(folder);
    if (!append_line(target, json_line)) return;
    append_line(log_txt, human_line);
  } catch (...) {
    // The trail never disturbs its caller.
  }
}

}  // namespace qv::main_shell
