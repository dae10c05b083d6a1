#pragma once
// A page window for bridge tests: records every script the bridge evaluates, can fail on
// demand, and fires its loaded handlers when the test says the page has loaded.
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "webview_host/window.h"

namespace qv::test {

class RecordingPageWindow : public qv::webview_host::ScriptSink {
 public:
  void evaluate_js(const std::string& script) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (fail_) throw qv::webview_host::WindowError("recording window: evaluate_js fails");
    scripts_.push_back(script);
  }
  qv::webview_host::LoadedEvent& loaded_event() override { return loaded_; }
  // Each call counts, also one that then throws (set_window_ops_failing).
  void minimize() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++minimized_;
    if (ops_fail_) throw qv::webview_host::WindowError("recording window: minimize fails");
  }
  void destroy() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++destroyed_;
    if (ops_fail_) throw qv::webview_host::WindowError("recording window: destroy fails");
  }

  // Runs the loaded handlers as the host does: in order, on a new thread.
  void fire_loaded() { loaded_.fire_on_new_thread(); }
  void set_failing(bool fail) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_ = fail;
  }
  void set_window_ops_failing(bool fail) {
    std::lock_guard<std::mutex> lock(mu_);
    ops_fail_ = fail;
  }
  std::vector<std::string> scripts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return scripts_;
  }
  int minimized() const {
    std::lock_guard<std::mutex> lock(mu_);
    return minimized_;
  }
  int destroyed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return destroyed_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> scripts_;
  bool fail_ = false;
  bool ops_fail_ = false;
  int minimized_ = 0;
  int destroyed_ = 0;
  qv::webview_host::LoadedEvent loaded_;
};

}  // namespace qv::test
