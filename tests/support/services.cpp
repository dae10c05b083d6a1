#include "support/services.h"

#include <X11/Xlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace qv::test {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::optional<std::string> display_missing(const char* var) {
  std::string name = env(var);
  if (name.empty()) return std::string(var) + " is not set";
  // A server that resets when its last client leaves (Xvfb without -noreset; scripts/test's
  // do not) drops connections opened during the reset: retry briefly, and give it a moment
  // after our probe closes before the test opens its own.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Display* d = XOpenDisplay(name.c_str())) {
      XCloseDisplay(d);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "cannot open display " + name;
}

// "unix:/path" addresses must name an existing socket; other forms are taken on trust.
std::optional<std::string> unix_address_missing(const char* var, const std::string& value) {
  if (value.empty()) return std::string(var) + " is not set";
  std::string path;
  if (value.rfind("unix:path=", 0) == 0) {
    path = value.substr(10);
    path = path.substr(0, path.find(','));
  } else if (value.rfind("unix:", 0) == 0) {
    path = value.substr(5);
  }
  struct stat st{};
  if (!path.empty() && stat(path.c_str(), &st) != 0) return std::string(var) + " socket " + path + " is absent";
  return std::nullopt;
}

}  // namespace

bool services_required() { return env("QV_REQUIRE_SERVICES") == "1"; }

std::optional<std::string> missing_service(const std::string& name) {
  if (name == "x11") return display_missing("DISPLAY");
  if (name == "x11wm") return display_missing("QV_WM_DISPLAY");
  if (name == "audio") return unix_address_missing("PULSE_SERVER", env("PULSE_SERVER"));
  if (name == "keyring") return unix_address_missing("DBUS_SESSION_BUS_ADDRESS", env("DBUS_SESSION_BUS_ADDRESS"));
  if (name == "web") {
    if (auto why = display_missing("DISPLAY")) return why;
    return unix_address_missing("DBUS_SESSION_BUS_ADDRESS", env("DBUS_SESSION_BUS_ADDRESS"));
  }
  return "unknown service " + name;
}

}  // namespace qv::test
