#pragma once
// Entry function of the desktop client: the host program calls it once and it returns when the
// main window has closed (or at once in a second copy). It reaches the web view host through an
// interface, so tests can record what it asks of the host.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main_shell/bridge.h"
#include "main_shell/single_instance.h"
#include "webview_host/window.h"

namespace qv::main_shell {

struct StartSettings {
  bool debug = false;
  std::optional<std::string> icon;
};

class WebviewAppHost {
 public:
  virtual ~WebviewAppHost() = default;
  virtual std::shared_ptr<webview_host::ScriptSink> create_window(webview_host::WindowSettings settings) = 0;
  virtual void start(const StartSettings& settings) = 0;
  // Whether the start operation declares an icon parameter.
  virtual bool start_takes_icon() const = 0;
};

// The WebKitGTK host.
WebviewAppHost& default_webview_app_host();

// Everything the entry calls, so tests can put recording parts in place.
struct LaunchDeps {
  std::function<SingleInstanceGuard()> acquire_guard;
  std::function<bool(const std::string&)> focus_existing_window;
  std::function<void(SingleInstanceGuard)> release_guard;
  std::function<std::shared_ptr<PageBridge>(const std::string& server_url)> make_bridge;
  std::function<std::string()> load_ui_html;
  WebviewAppHost* host = nullptr;
  std::string project_root;
  std::string default_ui_html_path;
};
LaunchDeps default_launch_deps();

void launch_webview_app(const std::string& server_url = "");
void launch_webview_app_with(const std::string& server_url, const LaunchDeps& deps);

// The page text of the sealed asset library at `library_path` (dlopen), or "" when the library
// is missing, fails or answers no page.
std::string load_sealed_ui_html(const std::string& library_path);

// Module set-up: runs once per process before the entry (clears the download mark first).
void main_shell_setup();

}  // namespace qv::main_shell
