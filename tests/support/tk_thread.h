#pragma once
// A Tk interpreter on a thread of its own, as the overlay thread runs one: tests hand it work
// with sync(), which runs on the Tk thread and passes results and exceptions back. Header-only,
// so that only test programs that draw with Tk link libtk.
#include <X11/Xlib.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/tk/tk_runtime.h"

namespace qv::test {

class TkThread {
 public:
  explicit TkThread(std::optional<std::string> display = std::nullopt) {
    static const bool threads = XInitThreads() != 0;
    (void)threads;
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, display, &started] {
      try {
        interp_ = std::make_unique<qv::win::TkInterp>(display);
        loop_ = interp_->loop();
      } catch (...) {
        started.set_exception(std::current_exception());
        return;
      }
      started.set_value();
      interp_->run();
      interp_.reset();
    });
    try {
      ready.get();
    } catch (...) {
      thread_.join();
      throw;
    }
  }

  ~TkThread() {
    loop_.post([this] { interp_->stop(); });
    thread_.join();
  }

  TkThread(const TkThread&) = delete;
  TkThread& operator=(const TkThread&) = delete;

  // Runs fn(interp) on the Tk thread and waits for its result.
  template <class F>
  auto sync(F&& fn) -> std::invoke_result_t<F, qv::win::TkInterp&> {
    using R = std::invoke_result_t<F, qv::win::TkInterp&>;
    auto task =
        std::make_shared<std::packaged_task<R()>>([this, f = std::forward<F>(fn)]() mutable { return f(*interp_); });
    auto result = task->get_future();
    if (!loop_.post([task] { (*task)(); })) throw std::runtime_error("the Tk loop has ended");
    return result.get();
  }

  // Lets the loop run for `ms` milliseconds (timers, redraws) and waits for that.
  void pump(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    sync([](qv::win::TkInterp& tk) {
      tk.call({"update", "idletasks"});
      return 0;
    });
  }

  qv::win::LoopHandle loop() const { return loop_; }

 private:
  std::unique_ptr<qv::win::TkInterp> interp_;
  qv::win::LoopHandle loop_;
  std::thread thread_;
};

}  // namespace qv::test
