// The page's own title-bar buttons: minimise, close (minimise or exit, as the user chose) and
// exit now, which shuts the bridge down before it destroys the window.
#include <exception>
#include <string>

#include "common/tolerated.h"
#include "common/unicode.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/bridge_reply.h"

namespace qv::main_shell {

void DesktopWebViewBridge::window_minimize() {
  if (const std::shared_ptr<webview_host::ScriptSink> window = _window.load()) window->minimize();
}

json DesktopWebViewBridge::window_close() {
  const std::shared_ptr<const json> cfg = config_data.get();
  const json& action = detail::member_or_null(*cfg, "close_button_action");
  if (py_lower(py_strip(detail::value_text(action, "minimize"))) != "exit") {
    window_minimize();
    return reply_ok({{"action", "minimized"}});
  }
  return window_force_close();
}

json DesktopWebViewBridge::window_force_close() {
  const std::shared_ptr<webview_host::ScriptSink> window = _window.load();  // shutdown clears it
  std::exception_ptr shutdown_error;
  try {
    shutdown();
  } catch (...) {
    shutdown_error = std::current_exception();
  }
  // The user asked to exit: the window goes even when a teardown step failed.
  if (window) ignoring_failure("the exit is answered as done whatever the destroy did", [&] { window->destroy(); });
  if (shutdown_error) std::rethrow_exception(shutdown_error);
  return reply_ok({{"action", "closed"}});
}

}  // namespace qv::main_shell
