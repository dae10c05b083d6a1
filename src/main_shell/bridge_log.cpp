// The runtime log: every line goes, redacted, to the recent-lines list, to the QA trail and to
// "app_runtime.log" in the data directory, which is cut back to its tail past 256 KiB.
#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <typeinfo>

#include "common/clock.h"
#include "common/utf8.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "relay_kit/errors.h"
#include "relay_kit/redaction.h"

namespace qv::main_shell {
namespace {

constexpr size_t kRecentEventsMax = 200;
constexpr long long kLogSizeLimit = 262144;
constexpr size_t kLogTailChars = 65536;
constexpr const char* kLogFileName = "app_runtime.log";

}  // namespace

std::string detail::format_wall_time(double wall, bool utc, const char* format) {
  const std::time_t seconds = static_cast<std::time_t>(std::floor(wall));
  std::tm parts{};
  if (utc) {
    gmtime_r(&seconds, &parts);
  } else {
    localtime_r(&seconds, &parts);
  }
  char out[64];
  const size_t n = std::strftime(out, sizeof out, format, &parts);
  return std::string(out, n);
}

namespace {

// The file as text: CR LF read as LF, bytes that are not UTF-8 dropped.
std::u32string read_log_text(std::FILE* f) {
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  if (std::ferror(f)) throw std::runtime_error("log read failed");
  std::u32string text;
  text.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t start = pos;
    const char32_t cp = utf8_next(bytes, pos);
    if (cp == kReplacementChar && bytes.compare(start, pos - start, "\xEF\xBF\xBD") != 0) continue;
    if (cp == U'\n' && !text.empty() && text.back() == U'\r') text.pop_back();
    text.push_back(cp);
  }
  return text;
}

// The log can hold account names and server texts: only the user may read it (0600, also for a
// file an older build left readable).
std::FILE* open_private(const std::string& path, bool append) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0600);
  std::FILE* f = ::fdopen(fd, append ? "ab" : "wb");
  if (!f) ::close(fd);
  return f;
}

bool write_all(std::FILE* f, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

}  // namespace

std::string detail::runtime_log_memory_line(std::string_view clean_text) {
  std::string line = "[" + detail::format_wall_time(wall_time_now(), true, "%H:%M:%S") + "] ";
  line.append(clean_text);
  return line;
}

void detail::append_runtime_log_file(const std::string& dir, const std::string& memory_line) {
  if (dir.empty()) return;
  try {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    const std::string path = (fs::path(dir) / kLogFileName).string();
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kLogSizeLimit) {
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
      if (!in) return;
      const std::u32string text = read_log_text(in.get());
      in.reset();
      const size_t keep = std::min(text.size(), kLogTailChars);
      const std::string tail = utf32_to_utf8(std::u32string_view(text).substr(text.size() - keep));
      std::FILE* out = open_private(path, false);
      if (!out) return;
      const bool ok = write_all(out, tail);
      if (std::fclose(out) != 0 || !ok) return;
    }
    const std::string file_line = detail::format_wall_time(wall_time_now(), false, "%Y-%m-%d %H:%M:%S") + " " + memory_line + "\n";
    std::FILE* out = open_private(path, true);
    if (!out) return;
    write_all(out, file_line);
    std::fclose(out);
  } catch (...) {
    // The log never disturbs its caller.
  }
}

std::string detail::error_type_name(const std::exception& error) {
  // A transport failure is named by its kind, as the server client's callers read it.
  if (const auto* transport = dynamic_cast<const relay_kit::TransportError*>(&error)) {
    return relay_kit::transport_error_kind_name(transport->kind());
  }
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  const size_t cut = name.rfind("::");
  return cut == std::string::npos ? name : name.substr(cut + 2);
}

void DesktopWebViewBridge::_log_event(std::string_view text) {
  const std::string clean = relay_kit::redact_diagnostic_text(text);
  const std::string line = detail::runtime_log_memory_line(clean);
  {
    std::lock_guard<std::mutex> lock(_recent_events_lock);
    _recent_events.push_back(line);
    while (_recent_events.size() > kRecentEventsMax) _recent_events.pop_front();
  }
  _emit_qa_telemetry("app_log", json{{"msg", clean}});
  if (device_storage_dir.empty()) return;
  _append_runtime_log_line(line);
}

void DesktopWebViewBridge::_append_runtime_log_line(const std::string& line) {
  // One step under one lock: a trim can no longer drop another thread's append.
  std::lock_guard<std::mutex> lock(_log_file_lock);
  detail::append_runtime_log_file(device_storage_dir, line);
}

std::vector<std::string> DesktopWebViewBridge::_recent_events_copy() const {
  std::lock_guard<std::mutex> lock(_recent_events_lock);
  return std::vector<std::string>(_recent_events.begin(), _recent_events.end());
}

}  // namespace qv::main_shell
