#pragma once
// The overlay host: one thread ("qv-overlay-host") that owns the overlay panes (chat panel,
// subtitle toast, callout menu) and runs their Tk loop. Every other thread reaches the panes
// only by queueing a command, which the overlay thread runs in its drain tick every 25 ms.
//
// Threads: the public operations run on any thread and never wait for their command; only
// ensure_started waits (at most 3.5 s, and only when it starts the thread) and shutdown joins
// (at most 2.0 s, never on the overlay thread itself). `_root`, the panes and the callout menu
// are touched only on the overlay thread; callers read only whether `_root` is set.
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/daemon.h"
#include "common/published.h"
#include "common/py_value.h"
#include "hud_panes/callout_menu.h"
#include "main_shell/bridge_ports.h"

namespace qv::main_shell {

// ---- What the overlay thread asks of the toolkit and the panes ----
// The real ones draw with Tk (overlay_host_tk.cpp); tests put fakes in their place. Each is
// made, called and destroyed on the overlay thread only.

// One start of the overlay thread: making it starts a fresh interpreter (throws when the toolkit
// cannot start), destroying it deletes that interpreter.
class OverlayToolkit {
 public:
  virtual ~OverlayToolkit() = default;
  // The themed layer's dark appearance on the main window.
  virtual void make_dark_root() = 0;
  virtual void set_icon(const std::string& path) = 0;
  virtual void withdraw_root() = 0;
  // A one-shot timer of the root window.
  virtual void after(int ms, std::function<void()> fn) = 0;
  // Hands a function to the toolkit's thread from any thread (false once its loop has ended).
  // A toolkit without one answers an empty function, and the worker's tick then never rests.
  using Poster = std::function<bool(std::function<void()>)>;
  virtual Poster poster() { return {}; }
  // Runs events until quit().
  virtual void mainloop() = 0;
  virtual void quit() = 0;
  virtual void destroy_root() = 0;
};

class OverlayPanelPane {
 public:
  virtual ~OverlayPanelPane() = default;
  virtual void apply_geometry_and_opacity(int x, int y, int w, int h, double opacity) = 0;
  virtual void set_click_through(bool enabled) = 0;
  virtual void _enforce_win32_topmost(bool reschedule) = 0;
  virtual void add_message(const std::string& prefix, const std::string& original, const std::string& translated) = 0;
  virtual void set_status(const std::string& text) = 0;
  virtual void deiconify() = 0;
  virtual void lift() = 0;
  virtual void withdraw() = 0;
  virtual void destroy() = 0;
};

class OverlayToastPane {
 public:
  virtual ~OverlayToastPane() = default;
  virtual void show_subtitle(const std::string& prefix, const std::string& original, const std::string& translated,
                             int duration_ms, std::optional<double> opacity, bool immediate) = 0;
  virtual void show_synced_subtitle(const std::string& prefix, const std::string& original,
                                    const std::string& translated, std::optional<double> opacity) = 0;
  virtual void release_synced_subtitle(int hold_ms) = 0;
  virtual void withdraw() = 0;
  virtual void destroy() = 0;
};

class OverlayMenuPane {
 public:
  virtual ~OverlayMenuPane() = default;
  virtual bool winfo_exists() = 0;
  virtual void _close() = 0;
  virtual void destroy() = 0;
};

// Builds the panes; a throw is a failure to bind or to build the pane.
class PaneFactory {
 public:
  virtual ~PaneFactory() = default;
  virtual std::unique_ptr<OverlayToolkit> make_toolkit() = 0;
  virtual std::unique_ptr<OverlayPanelPane> make_panel(OverlayToolkit& root, std::shared_ptr<const json> config,
                                                       OverlayGeometryCallback on_geometry_change) = 0;
  virtual std::unique_ptr<OverlayToastPane> make_toast(OverlayToolkit& root) = 0;
  virtual std::unique_ptr<OverlayMenuPane> make_menu(OverlayToolkit& root, const std::string& game_profile,
                                                     const std::vector<hud_panes::CalloutPair>& callouts,
                                                     OverlayHostPort::CalloutSelectCallback on_select, std::function<void()> on_close,
                                                     const std::string& app_lang, const std::string& target_lang) = 0;
};

// The Tk panes of hud_panes on the display of $DISPLAY.
std::shared_ptr<PaneFactory> tk_pane_factory();

// The marker that stops the overlay thread; it carries nothing and is never run.
struct ShutdownMarker {};
using OverlayCommand = std::variant<std::function<void()>, ShutdownMarker>;

class OverlayHostWorker : public OverlayHostPort, public std::enable_shared_from_this<OverlayHostWorker> {
 public:
  // Starts nothing. Make it with std::make_shared: the overlay thread shares the worker.
  explicit OverlayHostWorker(const json& initial_config, OverlayGeometryCallback on_geometry_change = {},
                             OverlayErrorCallback on_error = {}, std::shared_ptr<PaneFactory> panes = tk_pane_factory());
  ~OverlayHostWorker() override;
  OverlayHostWorker(const OverlayHostWorker&) = delete;
  OverlayHostWorker& operator=(const OverlayHostWorker&) = delete;

  // Starts the overlay thread unless one is alive or the worker is stopped, then waits up to
  // 3.5 s for its start-up.
  void ensure_started() override;
  // Queues `fn` for the overlay thread; dropped when null or after shutdown. Never starts it.
  void _call(std::function<void()> fn);
  void shutdown() override;

  // Display commands.
  void update_from_config(const json& cfg) override;
  void push_translation(const std::string& prefix, const std::string& original, const std::string& translated,
                        std::shared_ptr<const json> cfg, bool defer_ghost_to_tts = false) override;
  void show_synced_ghost(const std::string& prefix, const std::string& original, const std::string& translated,
                         std::shared_ptr<const json> cfg) override;
  void release_synced_ghost(int hold_ms = 1600) override;
  // Throws, after the start and with nothing queued, when `overlay_opacity` is no number.
  void show_test_overlay(const json& cfg) override;

  // Callout menu and notices.
  bool open_callout_popup(const std::string& game_profile, const std::vector<hud_panes::CalloutPair>& callouts,
                          OverlayHostPort::CalloutSelectCallback on_select) override;
  void show_notice(const std::string& title, const std::string& subtitle = "", const std::string& detail = "",
                   int duration_ms = 2400) override;
  // Replaces the stored settings whole (the callout hotkey stores the bridge's current ones).
  void replace_config(std::shared_ptr<const json> snapshot) override;

  // For tests: the stored settings, and whether a start has made the root.
  std::shared_ptr<const json> config_snapshot() const { return _cfg.get(); }
  bool has_root() const { return _root.load() != nullptr; }
  DaemonHandle thread_handle() const { return *_thread.get(); }

 private:
  class ReadyEvent {
   public:
    void set();
    void clear();
    void wait_for(double seconds);

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool set_ = false;
  };

  void _run();
  void _drain_queue();
  bool _rest_if_idle();
  void _resume_ticks();
  void _teardown();
  void _destroy_panes();
  void _cleanup();
  std::optional<OverlayCommand> _take();
  void _push_entry(OverlayCommand entry);
  void _toggle_popup(const std::string& game_profile, const std::vector<hud_panes::CalloutPair>& callouts,
                     const OverlayHostPort::CalloutSelectCallback& on_select);
  void _clear_ref(uint64_t menu_id);
  void _retire_menu();

  Published<json> _cfg;
  OverlayGeometryCallback _on_geometry_change;
  OverlayErrorCallback _on_error;
  std::shared_ptr<PaneFactory> _panes;
  ReadyEvent _ready;
  std::atomic<OverlayToolkit*> _root{nullptr};
  std::unique_ptr<OverlayPanelPane> _panel;
  std::unique_ptr<OverlayToastPane> _toast;
  std::unique_ptr<OverlayMenuPane> _callout_popup;
  std::atomic<bool> _stop{false};
  std::mutex _lock;
  std::mutex _queue_mu;
  std::deque<OverlayCommand> _cmd_queue;
  // Under _queue_mu: an idle tick arms no timer but rests; the next command wakes the thread,
  // which arms the tick for the point where the 25 ms ticks would have been.
  bool _resting = false;
  std::chrono::steady_clock::time_point _rested_at;
  OverlayToolkit::Poster _wake;
  Published<DaemonHandle> _thread;

  // Overlay thread only: the toolkit of the running start, whether its root is destroyed, the
  // id of the open menu, and closed menus kept until the next tick (a menu reports its close
  // from inside its own calls, so it is not released there).
  std::unique_ptr<OverlayToolkit> toolkit_;
  bool root_destroyed_ = false;
  uint64_t popup_id_ = 0;
  uint64_t next_popup_id_ = 0;
  std::vector<std::unique_ptr<OverlayMenuPane>> retired_menus_;
};

}  // namespace qv::main_shell
