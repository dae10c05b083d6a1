// The bridge's life cycle: the one-time shutdown; and the capture-engine callbacks, which later
// parts of the client fill in.
#include "main_shell/bridge.h"

namespace qv::main_shell {

DesktopWebViewBridge::~DesktopWebViewBridge() = default;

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
