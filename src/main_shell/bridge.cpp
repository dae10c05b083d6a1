#include "main_shell/bridge.h"

namespace qv::main_shell {

std::shared_ptr<DesktopWebViewBridge> DesktopWebViewBridge::create(BridgeOptions options) {
  return std::shared_ptr<DesktopWebViewBridge>(new DesktopWebViewBridge(std::move(options)));
}

DesktopWebViewBridge::DesktopWebViewBridge(BridgeOptions options) : options_(std::move(options)) {}

webview_host::ApiTable DesktopWebViewBridge::js_api() { return {}; }

void DesktopWebViewBridge::attach_window(std::shared_ptr<webview_host::ScriptSink> window) {
  {
    std::lock_guard<std::mutex> lock(_js_eval_lock);
    _window = window;
  }
  std::weak_ptr<DesktopWebViewBridge> weak = weak_from_this();
  window->loaded_event() += [weak] {
    if (auto self = weak.lock()) self->_on_page_loaded();
  };
}

void DesktopWebViewBridge::_on_page_loaded() {
  // The page-loaded start-up comes with the bridge's later parts.
}

void DesktopWebViewBridge::shutdown() {
  if (_closed.exchange(true)) return;
  std::lock_guard<std::mutex> lock(_js_eval_lock);
  _window.reset();
}

std::shared_ptr<webview_host::ScriptSink> DesktopWebViewBridge::window() const {
  std::lock_guard<std::mutex> lock(_js_eval_lock);
  return _window;
}

}  // namespace qv::main_shell
