// The bridge's life cycle: window hand-over and the one-time shutdown; the page table and the
// capture-engine callbacks, which later parts of the client fill in.
#include "main_shell/bridge.h"

#include <stdexcept>

namespace qv::main_shell {
namespace {

// A text argument of a page call: absent when not given or null; anything but text is refused.
std::optional<std::string> text_argument(const json& args, size_t index) {
  if (!args.is_array() || index >= args.size() || args[index].is_null()) return std::nullopt;
  if (!args[index].is_string()) throw std::invalid_argument("argument " + std::to_string(index + 1) + " must be text");
  return args[index].get<std::string>();
}

}  // namespace

DesktopWebViewBridge::~DesktopWebViewBridge() = default;

webview_host::ApiTable DesktopWebViewBridge::js_api() {
  // The window keeps the table: a weak reference keeps it from keeping the bridge alive.
  const std::weak_ptr<DesktopWebViewBridge> weak = weak_from_this();
  auto bridge = [weak] {
    std::shared_ptr<DesktopWebViewBridge> b = weak.lock();
    if (!b) throw std::runtime_error("the bridge is gone");
    return b;
  };
  return {
      {"refresh_audio_devices", [bridge](const json&) { return bridge()->refresh_audio_devices(); }},
      {"translate_text", [bridge](const json& args) { return bridge()->translate_text(text_argument(args, 0)); }},
  };
}

void DesktopWebViewBridge::attach_window(std::shared_ptr<webview_host::ScriptSink> window) {
  _window.store(std::move(window));
}

void DesktopWebViewBridge::shutdown() {
  if (_closed.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(_js_eval_lock);
    _window.store(nullptr);
  }
  DaemonHandle js_thread;
  {
    std::lock_guard<std::mutex> lock(_js_mutex);
    _js_cond.notify_all();
    js_thread = _js_thread;
  }
  if (js_thread.valid() && js_thread.alive() && !js_thread.is_current_thread()) js_thread.wait_for(0.8);
  audio_engine->shutdown();
  worker_queue->shutdown(2.0);
  overlay_host->shutdown();
}

void DesktopWebViewBridge::_on_mic_utterance(const std::string&, double) {}
void DesktopWebViewBridge::_on_loopback_utterance(const std::string&, double) {}
void DesktopWebViewBridge::_on_audio_status(const std::string&) {}
void DesktopWebViewBridge::_on_loopback_auto_paused(const std::string&) {}
void DesktopWebViewBridge::_on_mic_level(double, bool) {}
void DesktopWebViewBridge::_on_mic_vad_auto_paused(const std::string&) {}
void DesktopWebViewBridge::_on_hotkey_event(const std::string&, const std::string&, const std::string&) {}
void DesktopWebViewBridge::_on_mic_rejected(double, double, const std::string&) {}

}  // namespace qv::main_shell
