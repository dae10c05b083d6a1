/*
 * Overlay toolkit and panes that turn each drawing call into a line of text. The factory hands one
 * shared log to everything it makes, so the order of calls across root, panel, toast and menus can
 * be checked in a single list. The log is locked and may be read from the test thread. Toolkit
 * timers, menu state and the factory's menu list have no lock and belong to the overlay thread.
 * Work reaches the loop through after(), and quit() has to run from one of those timers to end it.
 */
#pragma once
// A toolkit and panes for the overlay host that draw nothing: each call is written to one
// shared log ("panel.add SEN|a|b", "toast.show [SEN]|a|b|4500|0.85|0", "root.quit" ...), and
// the toolkit's loop runs its timers on the overlay thread as Tk would.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/py_value.h"
#include "main_shell/overlay_host_worker.h"
#include "platform/tk/tk_runtime.h"

namespace qv::test {

// Append-only: lines are never removed, so a test that repeats an action has to count matches and
// not just look for one.
class OverlayPaneLog {
 public:
  void add(const std::string& line) {
    {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    }
    cv_.notify_all();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The lines that start with `prefix`.
  std::vector<std::string> with(const std::string& prefix) const {
    std::vector<std::string> out;
    // lines() returns a snapshot, so the filter runs without the lock. rfind with position 0
    // matches only at the start of a line, and an empty prefix keeps every line.
    for (const auto& l : lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // Waits (up to 3 s) until a line equals `line`.
  bool wait_for(const std::string& line) const {
    // The predicate scans the whole log and is checked before sleeping, so a line written earlier
    // satisfies the wait at once. False means the time ran out.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(3),
                        [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Panel and toast lines share this formatter, so an opacity is spelled the same way in both.
inline std::string fake_num(double v) { return py_float_repr(v); }

class FakeOverlayToolkit : public main_shell::OverlayToolkit {
 public:
  explicit FakeOverlayToolkit(std::shared_ptr<OverlayPaneLog> log) : log_(std::move(log)) {}
  void make_dark_root() override { log_->add("root.dark"); }
  void set_icon(const std::string& path) override { log_->add("root.icon " + path); }
  void withdraw_root() override { log_->add("root.withdraw"); }
  void after(int ms, std::function<void()> fn) override {
    log_->add("root.after " + std::to_string(ms));
    timers_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), std::move(fn)});
  }
  void mainloop() override {
    while (!quit_) {
      // With no timers the loop naps and looks again instead of returning; only quit_ ends it.
      if (timers_.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      // The earliest due time wins. On a tie min_element gives the first one, so timers with equal
      // times run in the order they were added.
      auto next = std::min_element(timers_.begin(), timers_.end(),
                                   [](const Timer& a, const Timer& b) { return a.due < b.due; });
      std::this_thread::sleep_until(next->due);
      // The callback is moved out and its entry erased before it runs, because it may call
      // after(), and growing the vector would invalidate the iterator.
      auto fn = std::move(next->fn);
      timers_.erase(next);
      fn();
    }
  }
  void quit() override {
    log_->add("root.quit");
    // Seen once the running callback returns; timers still pending are not run. The flag is never
    // cleared, so each start needs a new toolkit.
    quit_ = true;
  }
  void destroy_root() override {
    log_->add("root.destroy");
    // Dropping the pending callbacks also frees whatever they captured.
    timers_.clear();
  }

 private:
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::function<void()> fn;
  };
  std::shared_ptr<OverlayPaneLog> log_;
  std::vector<Timer> timers_;
  bool quit_ = false;
};

// Arguments are written in call order, for example "panel.apply 10,20,300,200,0.5" for a 300 by
// 200 panel at 10,20 with half opacity.
class FakePanel : public main_shell::OverlayPanelPane {
 public:
  explicit FakePanel(std::shared_ptr<OverlayPaneLog> log) : log_(std::move(log)) {}
  void apply_geometry_and_opacity(int x, int y, int w, int h, double opacity) override {
    log_->add("panel.apply " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
              std::to_string(h) + "," + fake_num(opacity));
  }
  void set_click_through(bool enabled) override { log_->add(std::string("panel.click_through ") + (enabled ? "1" : "0")); }
  void _enforce_win32_topmost(bool reschedule) override {
    log_->add(std::string("panel.topmost ") + (reschedule ? "1" : "0"));
  }
  void add_message(const std::string& prefix, const std::string& original, const std::string& translated) override {
    log_->add("panel.add " + prefix + "|" + original + "|" + translated);
  }
  void set_status(const std::string& text) override { log_->add("panel.status " + text); }
  void deiconify() override { log_->add("panel.deiconify"); }
  void lift() override { log_->add("panel.lift"); }
  void withdraw() override { log_->add("panel.withdraw"); }
  void destroy() override { log_->add("panel.destroy"); }

 private:
  std::shared_ptr<OverlayPaneLog> log_;
};

class FakeToast : public main_shell::OverlayToastPane {
 public:
  explicit FakeToast(std::shared_ptr<OverlayPaneLog> log) : log_(std::move(log)) {}
  void show_subtitle(const std::string& prefix, const std::string& original, const std::string& translated,
                     int duration_ms, std::optional<double> opacity, bool immediate) override {
    // A missing opacity is written as None, which keeps it apart from an explicit value: prefix
    // [SEN], texts a and b, 4500 ms, no opacity and immediate give "toast.show
    // [SEN]|a|b|4500|None|1".
    log_->add("toast.show " + prefix + "|" + original + "|" + translated + "|" + std::to_string(duration_ms) + "|" +
              (opacity ? fake_num(*opacity) : "None") + "|" + (immediate ? "1" : "0"));
  }
  void show_synced_subtitle(const std::string& prefix, const std::string& original, const std::string& translated,
                            std::optional<double> opacity) override {
    log_->add("toast.synced " + prefix + "|" + original + "|" + translated + "|" +
              (opacity ? fake_num(*opacity) : "None"));
  }
  void release_synced_subtitle(int hold_ms) override { log_->add("toast.release " + std::to_string(hold_ms)); }
  void withdraw() override { log_->add("toast.withdraw"); }
  void destroy() override { log_->add("toast.destroy"); }

 private:
  std::shared_ptr<OverlayPaneLog> log_;
};

// Closes like the real menu: once, then the close callback; destroy alone does not call it.
class FakeMenu : public main_shell::OverlayMenuPane {
 public:
  FakeMenu(std::shared_ptr<OverlayPaneLog> log, int id, main_shell::OverlayHostPort::CalloutSelectCallback on_select,
           std::function<void()> on_close)
      : log_(std::move(log)), id_(id), on_select_(std::move(on_select)), on_close_(std::move(on_close)) {}
  bool winfo_exists() override { return exists_; }
  void _close() override {
    if (!exists_) return;
    // Cleared before the callback, so an on_close_ that closes the menu again returns at once and
    // logs nothing more.
    exists_ = false;
    log_->add("menu" + std::to_string(id_) + ".close");
    if (on_close_) on_close_();
  }
  void destroy() override {
    // A _close() after this does nothing, so the close callback is not run for a destroyed menu.
    exists_ = false;
    log_->add("menu" + std::to_string(id_) + ".destroy");
  }
  // A choice: the menu closes, then reports the pair.
  void choose(const std::string& label, const std::string& phrase) {
    // on_close_ runs before on_select_, so the close callback must not delete this menu:
    // on_select_ is still read from it.
    _close();
    if (on_select_) on_select_(label, phrase);
  }

 private:
  std::shared_ptr<OverlayPaneLog> log_;
  int id_;
  main_shell::OverlayHostPort::CalloutSelectCallback on_select_;
  std::function<void()> on_close_;
  bool exists_ = true;
};

class FakePaneFactory : public main_shell::PaneFactory {
 public:
  std::shared_ptr<OverlayPaneLog> log = std::make_shared<OverlayPaneLog>();
  // The next this many starts fail with TclError("x").
  std::atomic<int> failing_starts{0};
  std::atomic<bool> menu_fails{false};
  // Counts attempts, including those that fail.
  std::atomic<int> starts{0};
  // Overlay thread only: the menus made so far (the last is the newest).
  std::vector<FakeMenu*> menus;

  std::unique_ptr<main_shell::OverlayToolkit> make_toolkit() override {
    ++starts;
    // With failing_starts at 2, the first two calls throw and bring it to 0, and the third makes a
    // toolkit; starts then reads 3.
    if (failing_starts.load() > 0) {
      --failing_starts;
      throw win::TclError("x");
    }
    return std::make_unique<FakeOverlayToolkit>(log);
  }
  std::unique_ptr<main_shell::OverlayPanelPane> make_panel(main_shell::OverlayToolkit&,
                                                           std::shared_ptr<const json> config,
                                                           main_shell::OverlayGeometryCallback) override {
    log->add("panel.new");
    panel_config_ = std::move(config);
    return std::make_unique<FakePanel>(log);
  }
  std::unique_ptr<main_shell::OverlayToastPane> make_toast(main_shell::OverlayToolkit&) override {
    log->add("toast.new");
    return std::make_unique<FakeToast>(log);
  }
  std::unique_ptr<main_shell::OverlayMenuPane> make_menu(main_shell::OverlayToolkit&, const std::string& game_profile,
                                                         const std::vector<hud_panes::CalloutPair>& callouts,
                                                         main_shell::OverlayHostPort::CalloutSelectCallback on_select,
                                                         std::function<void()> on_close, const std::string& app_lang,
                                                         const std::string& target_lang) override {
    // Thrown before an id is taken, so a failed menu leaves no log line and no gap in the
    // numbering.
    if (menu_fails.load()) throw win::TclError("menu");
    // Entries are never removed from menus, so ids run 1, 2, 3 and stay unique even after menus
    // are gone.
    const int id = static_cast<int>(menus.size()) + 1;
    log->add("menu" + std::to_string(id) + ".new " + game_profile + "|" + std::to_string(callouts.size()) + "|" +
             app_lang + "|" + target_lang);
    auto menu = std::make_unique<FakeMenu>(log, id, std::move(on_select), std::move(on_close));
    // The caller owns the menu; this raw pointer is usable only while the caller keeps it alive.
    menus.push_back(menu.get());
    return menu;
  }
  // The settings object the panel was built with (overlay thread; read after a start).
  std::shared_ptr<const json> panel_config_;
};

}  // namespace qv::test
