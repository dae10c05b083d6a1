// The bridge's life cycle: the one-time shutdown. The capture-engine callbacks live in
// handlers_utterance.cpp and handlers_status.cpp.
#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "main_shell/bridge.h"

namespace qv::main_shell {

DesktopWebViewBridge::~DesktopWebViewBridge() = default;

void DesktopWebViewBridge::shutdown() {
  if (_closed.exchange(true)) return;
  // One bound for the script thread: its evaluation in flight, then its end.
  const auto js_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  DaemonHandle js_thread;
  {
    // _closed is set, so no dispatcher starts after this read.
    std::lock_guard<std::mutex> lock(_js_mutex);
    js_thread = _js_thread;
  }
  const bool on_js_thread = js_thread.valid() && js_thread.is_current_thread();

  // Every step runs even when an earlier one fails, so a failing engine does not leave the
  // work queue and the overlay thread running; the first error reaches the caller.
  std::exception_ptr first_error;
  const auto step = [&first_error](const auto& fn) {
    try {
      fn();
    } catch (...) {
      if (!first_error) first_error = std::current_exception();
    }
  };
  step([&] {
    // Waits for an evaluation in flight, within the bound; a stuck page loses its window anyway.
    // Polled with try_lock: the sanitizers follow that call, not the timed lock of libstdc++.
    std::unique_lock<std::mutex> lock(_js_eval_lock, std::defer_lock);
    if (!on_js_thread) {
      while (!lock.try_lock() && std::chrono::steady_clock::now() < js_deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    _window.store(nullptr);
  });
  step([&] {
    std::lock_guard<std::mutex> lock(_js_mutex);
    _js_cond.notify_all();
  });
  step([&] {
    if (js_thread.valid() && js_thread.alive() && !on_js_thread) {
      const double left = std::chrono::duration<double>(js_deadline - std::chrono::steady_clock::now()).count();
      js_thread.wait_for(std::max(0.0, left));
    }
  });
  step([&] { audio_engine->shutdown(); });
  step([&] { worker_queue->shutdown(2.0); });
  step([&] { overlay_host->shutdown(); });
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace qv::main_shell
