#pragma once
// Running a real web view window in a test: the main window's attributes, and the loop on the
// calling thread until the window closes, with a watchdog so a stuck page cannot hang the run.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "webview_host/window.h"

namespace qv::test {

inline qv::webview_host::WindowSettings main_window_settings(std::string html, qv::webview_host::ApiTable api) {
  qv::webview_host::WindowSettings s;
  s.title = "QV Parlivo";
  s.js_api = std::move(api);
  s.width = 1140;
  s.height = 760;
  s.min_size = {960, 660};
  s.frameless = true;
  s.background_color = "#080b10";
  s.html = std::move(html);
  return s;
}

// Runs the loop on this thread until the window closes; the watchdog closes it after 60 s.
inline void run_until_closed(const std::shared_ptr<qv::webview_host::Window>& w,
                             std::optional<std::string> icon = std::nullopt) {
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) w->destroy();
  });
  qv::webview_host::start(false, std::move(icon));
  done = true;
  watchdog.join();
}

}  // namespace qv::test
