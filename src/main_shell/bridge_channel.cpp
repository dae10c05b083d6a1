// The script channel into the page: producers on any thread hand in scripts and return at
// once; one "qv-js-dispatch" thread evaluates them one at a time. _js_cond (with _js_mutex)
// guards the queue and the thread handle; _js_eval_lock is held around every evaluation.
// The two are never held together, so a busy page never blocks a producer.
#include <chrono>

#include "common/tolerated.h"
#include "main_shell/bridge.h"
#include "main_shell/script_queue.h"

namespace qv::main_shell {
namespace {

bool is_host_window(const std::shared_ptr<webview_host::ScriptSink>& sink) {
  return dynamic_cast<const webview_host::Window*>(sink.get()) != nullptr;
}

void evaluate_ignoring_failure(webview_host::ScriptSink& window, const PageScript& script) {
  ignoring_failure("an evaluation's failure is the page's business: the script is lost, the channel goes on",
                   [&] { window.evaluate_js(script); });
}

}  // namespace

void DesktopWebViewBridge::_eval_js(const PageScript& js_code) {
  const std::shared_ptr<webview_host::ScriptSink> window = _window.load();
  if (!window || _closed.load()) return;

  if (!is_host_window(window)) {
    // Another kind of sink (tests, tools): evaluated here, still only while attached.
    std::lock_guard<std::mutex> eval_lock(_js_eval_lock);
    if (!_closed.load() && _window.load() == window) evaluate_ignoring_failure(*window, js_code);
    return;
  }

  _ensure_js_worker();
  {
    std::lock_guard<std::mutex> lock(_js_mutex);
    JsScriptQueue(_js_events, _js_snapshot_pending, _js_mic_pending).push(js_code);
  }
  _js_cond.notify_one();
}

void DesktopWebViewBridge::_ensure_js_worker() {
  // Tested and started under the queue's mutex, so simultaneous first scripts start one thread.
  std::lock_guard<std::mutex> lock(_js_mutex);
  // shutdown sets _closed before it takes this mutex to find the thread it waits for: a script
  // that raced past the closed test must not start a new dispatcher after that.
  if (_closed.load()) return;
  if (_js_thread.valid() && _js_thread.alive()) return;
  std::shared_ptr<DesktopWebViewBridge> self = shared_from_this();
  _js_thread = spawn_daemon("qv-js-dispatch", [self] { self->_js_dispatch_loop(); });
}

void DesktopWebViewBridge::_js_dispatch_loop() {
  while (!_closed.load()) {
    std::optional<PageScript> script;
    {
      std::unique_lock<std::mutex> lock(_js_mutex);
      JsScriptQueue queue(_js_events, _js_snapshot_pending, _js_mic_pending);
      while (!_closed.load() && queue.empty()) _js_cond.wait_for(lock, std::chrono::milliseconds(500));
      if (_closed.load()) return;  // whatever still waits is abandoned
      script = queue.take();
    }

    const std::shared_ptr<webview_host::ScriptSink> window = _window.load();
    if (!script || script->empty() || !window) continue;
    if (_closed.load()) continue;

    std::lock_guard<std::mutex> eval_lock(_js_eval_lock);
    if (!_closed.load() && _window.load() == window) evaluate_ignoring_failure(*window, *script);
  }
}

}  // namespace qv::main_shell
