#pragma once
// A stand-in for the web view host's own window type, so the bridge's script channel takes its
// queued path: records each evaluated script with the thread it ran on, can hold evaluations on
// a latch, fail them, and be closed (then every evaluation fails at once, like the real window).
// Header-only, so a test program that uses it links the host library itself.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webview_host/window.h"

namespace qv::test {

class FakeHostWindow : public qv::webview_host::Window {
 public:
  FakeHostWindow();

  void evaluate_js(const std::string& script) override;
  void minimize() override {}
  void destroy() override { close(); }

  // From now on every evaluation waits, after recording its script, until release() or close().
  void hold();
  void release();
  // Waits until `count` evaluations have been entered (held ones included); false on time-out.
  bool wait_entered(size_t count, double seconds = 5.0) const;
  // Evaluations of scripts containing `text` throw WindowError.
  void fail_when_containing(std::string text);
  // Later evaluations throw WindowError; held ones are released with it.
  void close();

  std::vector<std::string> scripts() const;
  std::vector<std::thread::id> threads() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> scripts_;
  std::vector<std::thread::id> threads_;
  std::string fail_text_;
  bool held_ = false;
  bool closed_ = false;
};

inline FakeHostWindow::FakeHostWindow() : qv::webview_host::Window(nullptr) {}

inline void FakeHostWindow::evaluate_js(const std::string& script) {
  std::unique_lock<std::mutex> lock(mu_);
  if (closed_) throw qv::webview_host::WindowError("fake host window: closed");
  scripts_.push_back(script);
  threads_.push_back(std::this_thread::get_id());
  cv_.notify_all();
  cv_.wait(lock, [&] { return !held_ || closed_; });
  if (closed_) throw qv::webview_host::WindowError("fake host window: closed while evaluating");
  if (!fail_text_.empty() && script.find(fail_text_) != std::string::npos) {
    throw qv::webview_host::WindowError("fake host window: evaluation fails");
  }
}

inline void FakeHostWindow::hold() {
  std::lock_guard<std::mutex> lock(mu_);
  held_ = true;
}

inline void FakeHostWindow::release() {
  std::lock_guard<std::mutex> lock(mu_);
  held_ = false;
  cv_.notify_all();
}

inline bool FakeHostWindow::wait_entered(size_t count, double seconds) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return scripts_.size() >= count; });
}

inline void FakeHostWindow::fail_when_containing(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_text_ = std::move(text);
}

inline void FakeHostWindow::close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

inline std::vector<std::string> FakeHostWindow::scripts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return scripts_;
}

inline std::vector<std::thread::id> FakeHostWindow::threads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_;
}

}  // namespace qv::test
