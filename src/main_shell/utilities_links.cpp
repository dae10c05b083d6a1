// The page's diagnostics export, its links out of the client (a server page the page names, the
// community invite, the download, the language settings) and the virtual cable, which is made on
// the sound server. Links open through the https-only browser opener; its refusals and failures
// reach the page call.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/http.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_reply.h"
#include "platform/browser.h"
#include "platform/shell32.h"
#include "relay_kit/diagnostics.h"
#include "relay_kit/version_policy.h"
#include "sound_core/virtual_cable.h"

namespace qv::main_shell {
namespace {

constexpr const char* kLanguageSettingsPage = "ms-settings:regionlanguage";

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The server's base address followed by `path`, which may only name a page of that server:
// empty, or "/" (not "//" nor "/\"), "?" or "#" first, and the joined address keeps the base's
// scheme, host and port with no user info. Anything else could point the link at another host
// ("@evil.example/x" reads as a user name on evil.example).
std::string server_page_address(const std::string& base, const std::string& path) {
  const auto refuse = [] { throw std::invalid_argument("open_server_path: not a page of the server"); };
  if (!path.empty()) {
    if (path[0] != '/' && path[0] != '?' && path[0] != '#') refuse();
    if (starts_with(path, "//") || starts_with(path, "/\\")) refuse();
  }
  std::string joined = base + path;
  // The opener's own test also refuses white space, control characters and broken UTF-8.
  if (!win::is_openable_url(joined)) refuse();
  const auto b = http::url_parts(base);
  const auto j = http::url_parts(joined);
  if (!b || !j || j->credentials || j->scheme != b->scheme || j->host != b->host || j->port != b->port) refuse();
  return joined;
}

// A link from the server that the opener would refuse (file:, plain http) counts as none.
std::string openable_or(const std::string& link, const std::string& fallback) {
  return !link.empty() && win::is_openable_url(link) ? link : fallback;
}

}  // namespace

json DesktopWebViewBridge::export_diagnostics() {
  try {
    const std::string path = relay_kit::build_sanitized_diagnostic_bundle(
        diagnostics_dir, relay_kit::CLIENT_APP_VERSION, *config_data.get(), _recent_events_copy());
    return reply_ok({{"filename", std::filesystem::path(path).filename().string()}, {"path", path}});
  } catch (...) {
    return reply_fail_silent();
  }
}

json DesktopWebViewBridge::open_server_path(const std::string& path) {
  win::open_in_browser(server_page_address(api_bridge->server_url(), path));
  return reply_ok();
}

json DesktopWebViewBridge::open_discord_url() {
  win::open_in_browser(openable_or(*discord_invite_url.get(), api_bridge->server_url() + "/#hesap"));
  return reply_ok();
}

json DesktopWebViewBridge::open_download_url() {
  win::open_in_browser(openable_or(*download_url.get(), api_bridge->server_url()));
  return reply_ok();
}

// The vendor's cable driver is a Windows facility: here the cable is made of the sound server's
// own devices, and no page is opened (so `url` is empty).
json DesktopWebViewBridge::open_vbcable_url() {
  sound_core::VirtualCableResult made;
  try {
    made = sound_core::ensure_virtual_cable();
  } catch (const sound_core::VirtualCableError& e) {
    return reply_fail(e.what());
  }
  if (made.sink_added || made.source_added) refresh_audio_devices();
  return reply_ok({{"url", ""}});
}

json DesktopWebViewBridge::open_windows_language_settings() {
  const std::u16string page = win::to_wide(kLanguageSettingsPage);
  bool opened = false;
  try {
    opened = win::ShellExecuteW(0, u"open", page.c_str(), nullptr, nullptr, win::SW_SHOWNORMAL) > 32;
  } catch (const std::exception&) {
    opened = false;
  }
  // The shell knows no handler: the browser is asked instead (which opens https links only).
  if (!opened) win::open_in_browser(kLanguageSettingsPage);
  return reply_ok();
}

}  // namespace qv::main_shell
