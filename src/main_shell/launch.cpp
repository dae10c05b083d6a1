#include "main_shell/launch.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <mutex>

#include "main_shell/download_mark.h"
#include "main_shell/tables.h"
#include "sealed_bundle/ui_page_entry.h"

namespace qv::main_shell {
namespace {

class WebKitAppHost : public WebviewAppHost {
 public:
  std::shared_ptr<webview_host::ScriptSink> create_window(webview_host::WindowSettings settings) override {
    return webview_host::create_window(std::move(settings));
  }
  void start(const StartSettings& settings) override { webview_host::start(settings.debug, settings.icon); }
  bool start_takes_icon() const override { return webview_host::kStartTakesIcon; }
};

bool is_regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

WebviewAppHost& default_webview_app_host() {
  static WebKitAppHost host;
  return host;
}

std::string load_sealed_ui_html(const std::string& library_path) {
  // Kept loaded for the process: the page it answered may be in use.
  void* lib = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return "";
  using GetFn = int (*)(char**, size_t*);
  using FreeFn = void (*)(char*);
  auto get = reinterpret_cast<GetFn>(dlsym(lib, kSealedBundleGetUiHtml));
  auto release = reinterpret_cast<FreeFn>(dlsym(lib, kSealedBundleFree));
  if (!get || !release) return "";
  char* text = nullptr;
  size_t length = 0;
  if (get(&text, &length) != 0 || !text) return "";
  std::string page(text, length);
  release(text);
  return page;
}

LaunchDeps default_launch_deps() {
  LaunchDeps d;
  d.acquire_guard = [] { return _acquire_single_instance_mutex(); };
  d.focus_existing_window = [](const std::string& title) { return _focus_existing_window(title); };
  d.release_guard = [](SingleInstanceGuard g) { _release_single_instance_mutex(g); };
  d.make_bridge = [](const std::string& server_url) -> std::shared_ptr<PageBridge> {
    BridgeOptions o;
    o.server_url = server_url;
    return DesktopWebViewBridge::create(std::move(o));
  };
  d.project_root = PROJECT_ROOT();
  d.default_ui_html_path = DEFAULT_UI_HTML_PATH();
  const std::string lib = (std::filesystem::path(d.project_root) / "libqv_sealed_bundle.so").string();
  d.load_ui_html = [lib] { return load_sealed_ui_html(lib); };
  d.host = &default_webview_app_host();
  return d;
}

void launch_webview_app(const std::string& server_url) { launch_webview_app_with(server_url, default_launch_deps()); }

void launch_webview_app_with(const std::string& server_url, const LaunchDeps& deps) {
  // 1. Guard: another copy hands over to the running one.
  SingleInstanceGuard guard = deps.acquire_guard();
  if (!guard) {
    deps.focus_existing_window("QV Parlivo");
    return;
  }
  // 2. Bridge; an error here propagates and keeps the guard until the process ends.
  std::shared_ptr<PageBridge> bridge = deps.make_bridge(server_url);
  // 3. Page text from the sealed store; any failure means the page file.
  std::string html;
  try {
    html = deps.load_ui_html ? deps.load_ui_html() : std::string();
  } catch (...) {
    html.clear();
  }
  // 4. Window settings, in the host's order.
  webview_host::WindowSettings settings;
  settings.title = "QV Parlivo";
  settings.js_api = bridge->js_api();
  settings.width = 1140;
  settings.height = 760;
  settings.min_size = {960, 660};
  settings.frameless = true;
  settings.background_color = "#080b10";
  if (!html.empty()) {
    settings.html = html;
  } else {
    settings.url = deps.default_ui_html_path;
  }
  // 5-6. Window, attached before the loop so the loaded hook is in place.
  std::shared_ptr<webview_host::ScriptSink> window = deps.host->create_window(std::move(settings));
  bridge->attach_window(window);
  // 7. Icon only for an existing file and a start that takes one.
  const std::string icon_path = (std::filesystem::path(deps.project_root) / "qv_r6_icon.ico").string();
  StartSettings start;
  try {
    if (is_regular_file(icon_path) && deps.host->start_takes_icon()) start.icon = icon_path;
  } catch (...) {
    start.icon.reset();
  }
  // 8-9. Loop, then shutdown and release however the loop ended; the later error wins.
  std::exception_ptr error;
  try {
    deps.host->start(start);
  } catch (...) {
    error = std::current_exception();
  }
  try {
    bridge->shutdown();
  } catch (...) {
    error = std::current_exception();
  }
  deps.release_guard(guard);
  if (error) std::rethrow_exception(error);
}

void main_shell_setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    _unblock_windows_motw_for_frozen_bundle();
    (void)PROJECT_ROOT();
    (void)DEFAULT_UI_HTML_PATH();
  });
}

}  // namespace qv::main_shell
