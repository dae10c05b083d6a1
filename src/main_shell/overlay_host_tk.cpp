// The overlay thread's toolkit and panes drawn with Tk: a fresh interpreter per start, and the
// hud_panes windows behind the pane seams.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hud_panes/callout_menu.h"
#include "hud_panes/live_chat_overlay.h"
#include "hud_panes/subtitle_toast.h"
#include "hud_panes/themed_widgets.h"
#include "main_shell/overlay_host_worker.h"
#include "platform/tk/tk_runtime.h"

namespace qv::main_shell {

namespace {

// Owns one interpreter and its root window. make_dark_root must run before root() is used or a
// pane is built, since the root does not exist until then.
class TkOverlayToolkit : public OverlayToolkit {
 public:
  // Throws TclError when Tk cannot start (no display).
  TkOverlayToolkit() = default;
  void make_dark_root() override { root_.emplace(hud_panes::dark_root(tk_)); }
  // Tk on X11 reads only XBM bitmaps, so an .ico is refused; the caller ignores that.
  void set_icon(const std::string& path) override { tk_.call({"wm", "iconbitmap", ".", path}); }
  // Hides the root without destroying it; the panes are separate windows built on it.
  void withdraw_root() override { tk_.call({"wm", "withdraw", "."}); }
  void after(int ms, std::function<void()> fn) override { tk_.after(".", ms, std::move(fn)); }
  Poster poster() override {
    // The closure captures what loop() returns, not this toolkit, and passes on the result of post
    // so the poster's user can see it.
    return [loop = tk_.loop()](std::function<void()> fn) { return loop.post(std::move(fn)); };
  }
  void mainloop() override { tk_.run(); }
  void quit() override { tk_.stop(); }
  // In Tk, destroying "." destroys every window below it. The panes may therefore find their
  // windows already gone, which is why each destroy() tests exists() first.
  void destroy_root() override { tk_.call({"destroy", "."}); }
  // Dereferences the optional unchecked, so calling it before make_dark_root is undefined
  // behaviour.
  const hud_panes::TkWindow& root() const { return *root_; }

 private:
  // Declared before root_ on purpose of lifetime: members are destroyed in reverse order, so the
  // window wrapper goes while its interpreter still exists.
  win::TkInterp tk_;
  std::optional<hud_panes::TkWindow> root_;
};

// Adapts the chat overlay window to the panel seam. The worker sees only the interface, so the
// calls forward unchanged and settings are interpreted before they arrive here.
class TkPanel : public OverlayPanelPane {
 public:
  TkPanel(const hud_panes::TkWindow& root, std::shared_ptr<const json> config, OverlayGeometryCallback cb)
      : pane_(root, std::move(config), std::move(cb)) {}
  void apply_geometry_and_opacity(int x, int y, int w, int h, double opacity) override {
    pane_.apply_geometry_and_opacity(x, y, w, h, opacity);
  }
  void set_click_through(bool enabled) override { pane_.set_click_through(enabled); }
  void _enforce_win32_topmost(bool reschedule) override { pane_._enforce_win32_topmost(reschedule); }
  void add_message(const std::string& prefix, const std::string& original, const std::string& translated) override {
    pane_.add_message(prefix, original, translated);
  }
  void set_status(const std::string& text) override { pane_.set_status(text); }
  void deiconify() override { pane_.deiconify(); }
  void lift() override { pane_.raise(); }
  void withdraw() override { pane_.withdraw(); }
  void destroy() override {
    // Destroying twice, or after the root took the window with it, does nothing.
    if (pane_.exists()) pane_.destroy();
  }

 private:
  hud_panes::LiveChatOverlay pane_;
};

// Adapts the subtitle window to the toast seam. It has two ways to show a line: show_subtitle is
// given its duration at once, while show_synced_subtitle gets none and receives a hold time later
// through release_synced_subtitle.
class TkToast : public OverlayToastPane {
 public:
  explicit TkToast(const hud_panes::TkWindow& root) : pane_(root) {}
  void show_subtitle(const std::string& prefix, const std::string& original, const std::string& translated,
                     int duration_ms, std::optional<double> opacity, bool immediate) override {
    pane_.show_subtitle(prefix, original, translated, duration_ms, opacity, immediate);
  }
  void show_synced_subtitle(const std::string& prefix, const std::string& original, const std::string& translated,
                            std::optional<double> opacity) override {
    pane_.show_synced_subtitle(prefix, original, translated, opacity);
  }
  void release_synced_subtitle(int hold_ms) override { pane_.release_synced_subtitle(hold_ms); }
  void withdraw() override { pane_.withdraw(); }
  void destroy() override {
    if (pane_.exists()) pane_.destroy();
  }

 private:
  hud_panes::GhostSubtitleToast pane_;
};

// Adapts the callout popup to the menu seam. `on_close` is how the worker learns that a menu has
// closed, so it must reach the popup for the worker's reference to be cleared.
class TkMenu : public OverlayMenuPane {
 public:
  TkMenu(const hud_panes::TkWindow& root, const std::string& game_profile,
         const std::vector<hud_panes::CalloutPair>& callouts, OverlayHostPort::CalloutSelectCallback on_select,
         std::function<void()> on_close, const std::string& app_lang, const std::string& target_lang)
      : pane_(root, game_profile, callouts, std::move(on_select), std::move(on_close), app_lang, target_lang) {}
  // The worker asks this before toggling: true makes it close this menu, false makes it build a
  // replacement.
  bool winfo_exists() override { return pane_.exists(); }
  // Runs the popup's own closing routine, whereas destroy() below removes the window directly.
  void _close() override { pane_._close(); }
  // Destroying the window releases the menu's key hooks and timers as well.
  void destroy() override {
    if (pane_.exists()) pane_.destroy();
  }

 private:
  hud_panes::TacticalQuickMenuPopup pane_;
};

// The cast is unchecked. It holds only for a toolkit made by TkPaneFactory; one from another
// factory would be undefined behaviour here.
const hud_panes::TkWindow& root_of(OverlayToolkit& root) { return static_cast<TkOverlayToolkit&>(root).root(); }

// Keeps no state of its own: toolkit and panes belong to the caller. Panes must be made with a
// toolkit from this factory, after its make_dark_root has run.
class TkPaneFactory : public PaneFactory {
 public:
  // Each call builds a new interpreter, so a restarted overlay shares no Tk state with the
  // previous one. Construction can throw, and the error passes through to the caller.
  std::unique_ptr<OverlayToolkit> make_toolkit() override { return std::make_unique<TkOverlayToolkit>(); }
  std::unique_ptr<OverlayPanelPane> make_panel(OverlayToolkit& root, std::shared_ptr<const json> config,
                                               OverlayGeometryCallback on_geometry_change) override {
    return std::make_unique<TkPanel>(root_of(root), std::move(config), std::move(on_geometry_change));
  }
  std::unique_ptr<OverlayToastPane> make_toast(OverlayToolkit& root) override {
    return std::make_unique<TkToast>(root_of(root));
  }
  // `callouts` and the texts are handed on by reference, while both callbacks are moved into the
  // popup.
  std::unique_ptr<OverlayMenuPane> make_menu(OverlayToolkit& root, const std::string& game_profile,
                                             const std::vector<hud_panes::CalloutPair>& callouts,
                                             OverlayHostPort::CalloutSelectCallback on_select, std::function<void()> on_close,
                                             const std::string& app_lang, const std::string& target_lang) override {
    return std::make_unique<TkMenu>(root_of(root), game_profile, callouts, std::move(on_select), std::move(on_close),
                                    app_lang, target_lang);
  }
};

}  // namespace

// The only name this file exports; callers hold the interface and need no Tk types.
std::shared_ptr<PaneFactory> tk_pane_factory() { return std::make_shared<TkPaneFactory>(); }

}  // namespace qv::main_shell
