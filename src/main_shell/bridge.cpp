// The bridge's life cycle: the one-time shutdown. The capture-engine callbacks live in
// handlers_utterance.cpp and handlers_status.cpp.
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

}  // namespace qv::main_shell
