/*
 * Shows a topmost popup with a grid of callout buttons and reports the chosen one through a
 * callback. A choice can come from a click, a key bound to the window, or a global keyboard hook.
 * Hook presses arrive on a listener thread and reach the menu through a shared hand-over object, a
 * post to the Tk loop and a zero-delay timer. Every way of ending the menu sets the shared closed
 * flag and removes the hooks, so late presses are dropped.
 */
#include "hud_panes/callout_menu.h"

#include "common/tolerated.h"

namespace qv::hud_panes {

namespace {

// Matches the -alpha text set in build; change both together, or the window's opacity shifts when
// _focus_win runs.
constexpr double kOpacity = 0.94;
constexpr const char* kHookStays = "one hook that fails to go never keeps the others";

}  // namespace

TacticalQuickMenuPopup::TacticalQuickMenuPopup(const TkWindow& master, const std::string& game_profile,
                                               std::vector<CalloutPair> callouts, SelectCallback on_select_callback,
                                               CloseCallback on_close_callback, std::string app_lang,
                                               std::string target_lang)
    : ThemedToplevel(master),
      on_select_callback_(std::move(on_select_callback)),
      on_close_callback_(std::move(on_close_callback)),
      callouts_(std::move(callouts)),
      shared_(std::make_shared<HandOver>()) {
  // Filled before build, because the hooks made there take copies of shared_. Those copies keep
  // the hand-over object alive after the menu is gone.
  shared_->loop = tk().loop();
  shared_->menu = this;
  try {
    // Whatever destroys the window closes the menu: hooks left behind would swallow the keys
    // 1 to 8 and Escape in every program.
    destroy_hook_ = tk().on_destroy(path(), [this] { on_window_gone(); });
    build(game_profile, app_lang, target_lang);
  } catch (...) {
    // A constructor that throws never gets its own destructor run, so hooks already registered
    // have to be removed here.
    release_after_failure();
    throw;  // the base destructor destroys the window, and its timers with it
  }
}

TacticalQuickMenuPopup::~TacticalQuickMenuPopup() {
  // Before the base destroys the window: the destroy hook must not reach a half-gone menu.
  if (destroy_hook_) tk().cancel_on_destroy(*destroy_hook_);
  destroy_hook_.reset();
  shared_->closed.store(true, std::memory_order_release);
  // Work still queued on the loop holds shared_ and finds null here instead of a destroyed menu.
  shared_->menu = nullptr;
  _unhook_global_keys();
}

void TacticalQuickMenuPopup::build(const std::string& game_profile, const std::string& app_lang,
                                   const std::string& target_lang) {
  // The app language selects the menu's own texts, while the target language only supplies the
  // code shown in the header and hint.
  const std::string eff_app = callout_interface_language(app_lang);
  const CalloutUiTexts& ui = callout_ui_texts(eff_app);
  const std::string tgt_code = callout_target_code(target_lang);

  wm("title", {"QV Parlivo Quick Menu"});
  const int sw = static_cast<int>(tk().call_int({"winfo", "screenwidth", path()}));
  const int sh = static_cast<int>(tk().call_int({"winfo", "screenheight", path()}));
  wm("geometry", {callout_menu_geometry(sw, sh)});
  wm("overrideredirect", {"1"});
  wm("attributes", {"-topmost", "1"});
  wm("attributes", {"-alpha", "0.94"});
  set_background("#0f141c");

  outer_.emplace(*this,
                 FrameStyle{.fg_color = "#162030", .corner_radius = 12, .border_width = 2, .border_color = "#ff9900"});
  outer_->pack({"-fill", "both", "-expand", "1", "-padx", "4", "-pady", "4"});
  header_.emplace(*outer_, FrameStyle{.height = 40, .fg_color = "#1e2b3e", .corner_radius = 8});
  header_->pack({"-fill", "x", "-padx", "10 10", "-pady", "10 6"});
  header_lbl_.emplace(
      *header_,
      LabelStyle{.text = callout_menu_header(game_profile, tgt_code, ui), .font = {12, true}, .text_color = "#ff9900"});
  close_btn_.emplace(*header_, ButtonStyle{.text = ui.close,
                                           .width = 132,
                                           .height = 28,
                                           .font = {11, true},
                                           .fg_color = "#dc2626",
                                           .hover_color = "#b91c1c",
                                           .command = [this] { _close(); }});
  // Packed first so that a long header text, in the wider Linux font, is clipped rather than
  // the button squeezed.
  close_btn_->pack({"-side", "right", "-padx", "8 8", "-pady", "4 4"});
  header_lbl_->pack({"-side", "left", "-padx", "12 12", "-pady", "6 6"});
  hint_lbl_.emplace(*outer_,
                    LabelStyle{.text = callout_menu_hint(tgt_code, ui), .font = {11, false}, .text_color = "#38ef7d"});
  hint_lbl_->pack({"-pady", "0 6"});
  grid_.emplace(*outer_, FrameStyle{.fg_color = "transparent", .corner_radius = 0});
  grid_->pack({"-fill", "both", "-expand", "1", "-padx", "10 10", "-pady", "0 10"});
  // Stops the grid frame from resizing itself to fit the buttons, so the window keeps its computed
  // geometry.
  tk().call({"grid", "propagate", grid_->path(), "0"});
  tk().call({"grid", "columnconfigure", grid_->path(), "0", "-weight", "1"});
  tk().call({"grid", "columnconfigure", grid_->path(), "1", "-weight", "1"});

  // Callouts past kMaxKeys get neither a button nor a key.
  for (size_t idx = 0; idx < callouts_.size() && idx < kMaxKeys; ++idx) {
    const CalloutPair pair = callouts_[idx];
    const int i = static_cast<int>(idx);
    // Holds its own copy of the pair and serves both the button and the window's key binding.
    auto pick = [this, pair] { _trigger(pair.tr_label, pair.en_phrase); };
    auto& btn = buttons_.emplace_back(std::make_unique<ThemedButton>(
        *grid_, ButtonStyle{.text = _format_callout_button_caption(i, pair.tr_label, pair.en_phrase, eff_app),
                            .height = 46,
                            .font = {12, true},
                            .fg_color = "#1e293b",
                            .hover_color = "#2563eb",
                            .border_width = 1,
                            .border_color = "#334155",
                            .anchor = "w",
                            .command = pick}));
    // Fills two columns row by row: index 5 goes to row 2, column 1, and answers to key 6.
    tk().call({"grid", btn->path(), "-row", std::to_string(i / 2), "-column", std::to_string(i % 2), "-padx", "5",
               "-pady", "5", "-sticky", "ew"});
    // Fires only while the window has keyboard focus; the global hooks cover the time when another
    // program has it.
    tk().bind(path(), std::to_string(i + 1), pick);
  }
  tk().bind(path(), "<Escape>", [this] { _close(); });

  _bind_global_keys();
  // The id is kept so that _unhook_global_keys can cancel the timer. The focus timer below keeps
  // none; _focus_win checks for a closed menu itself.
  _auto_close_job = tk().after(path(), kAutoCloseMs, [this] { _close(); });
  tk().after(path(), kFocusDelayMs, [this] { _focus_win(); });
}

// ---- global keys ----

win::KeyboardHookLibrary::KeyCallback TacticalQuickMenuPopup::hand_over(
    std::function<void(TacticalQuickMenuPopup&)> action) {
  // Runs on the listener thread: the flag, then one post.
  return [shared = shared_, action](const win::KeyboardEvent&) {
    // The acquire load pairs with the release stores made on closing. It is an early exit only,
    // since the menu can still close after it, so the posted work checks again.
    if (shared->closed.load(std::memory_order_acquire)) return;
    ignoring_failure("a refused post loses the press", [&] {
      shared->loop.post([shared, action] {
        // The menu pointer is read only in work running on the loop, never on the listener thread.
        TacticalQuickMenuPopup* menu = shared->menu;
        if (!menu || menu->closed()) return;
        // A timer of the window: it dies with it, so a second press cannot act after a first.
        menu->tk().after(menu->path(), 0, [shared, action] {
          // Looked up afresh, because the menu may have closed or been destroyed between the post
          // and this timer.
          TacticalQuickMenuPopup* m = shared->menu;
          if (m && !m->closed()) action(*m);
        });
      });
    });
  };
}

// Registers one key, first with the last argument true and, if that throws, once more with false.
// A key refused both times is skipped, so the remaining keys still get their hooks.
void TacticalQuickMenuPopup::hook_key(win::KeyboardHookLibrary& lib, const std::string& key,
                                      win::KeyboardHookLibrary::KeyCallback cb) {
  std::optional<Handle> handle;
  try {
    handle = lib.on_press_key(key, cb, true);
  } catch (...) {
    try {
      handle = lib.on_press_key(key, cb, false);
    } catch (...) {
      return;  // this key alone stays unhooked
    }
  }
  if (closed()) {
    // The window went while the library answered: nothing would remove this hook later.
    ignoring_failure(kHookStays, [&] { lib.unhook(*handle); });
    return;
  }
  _global_hooks.push_back(*handle);
}

// Without a hook library the menu still works through its buttons and the window's own bindings,
// so a missing or throwing library just ends this step.
void TacticalQuickMenuPopup::_bind_global_keys() {
  std::shared_ptr<win::KeyboardHookLibrary> lib;
  try {
    lib = win::keyboard_hook_library();
  } catch (...) {
    return;
  }
  if (!lib) return;
  hook_lib_ = lib;
  // The same order and limit as the buttons in build, so a global key picks the callout whose
  // button has that number.
  for (size_t k = 0; k < callouts_.size() && k < kMaxKeys; ++k) {
    const CalloutPair pair = callouts_[k];
    hook_key(*lib, std::to_string(k + 1),
             hand_over([pair](TacticalQuickMenuPopup& m) { m._trigger(pair.tr_label, pair.en_phrase); }));
  }
  hook_key(*lib, "esc", hand_over([](TacticalQuickMenuPopup& m) { m._close(); }));
}

// Also cancels the auto-close timer. Each part is cleared once handled, so repeated calls, such as
// from _close and later the destructor, find nothing left to do.
void TacticalQuickMenuPopup::_unhook_global_keys() {
  if (_auto_close_job) {
    ignoring_failure("the timer dies with the window anyway", [&] { tk().after_cancel(*_auto_close_job); });
    _auto_close_job.reset();
  }
  if (_global_hooks.empty()) {
    hook_lib_.reset();
    return;
  }
  // Loops over a copy, so a change to _global_hooks during an unhook call cannot invalidate the
  // iteration.
  const std::vector<Handle> hooks = _global_hooks;
  if (hook_lib_) {
    for (Handle h : hooks) ignoring_failure(kHookStays, [&] { hook_lib_->unhook(h); });
  }
  _global_hooks.clear();
  // Released last, because the unhook calls above need the library.
  hook_lib_.reset();
}

// ---- selection and closing ----

void TacticalQuickMenuPopup::_trigger(const std::string& tr_label, const std::string& en_phrase) {
  // Closing comes first, so the hooks are removed and the close callback has run before the
  // selection is reported. An exception from the select callback reaches the caller, unlike one
  // from the close callback.
  _close();
  if (on_select_callback_) on_select_callback_(tr_label, en_phrase);
}

void TacticalQuickMenuPopup::_close() {
  if (closed()) return;
  // Set before the window is destroyed, so presses arriving during the teardown are already
  // ignored. Destroying the window may run on_window_gone, which then finds the hooks and timer
  // already gone.
  shared_->closed.store(true, std::memory_order_release);
  _unhook_global_keys();
  ignoring_failure("the menu is closed whether or not its window went", [&] { destroy(); });
  if (on_close_callback_) ignoring_failure("the close is done whatever the callback does", on_close_callback_);
}

// Runs when the window is destroyed from elsewhere. The hook has fired, so its handle is dropped
// and the destructor will not cancel it. The close callback is not called on this path.
void TacticalQuickMenuPopup::on_window_gone() {
  destroy_hook_.reset();
  shared_->closed.store(true, std::memory_order_release);
  _unhook_global_keys();
}

// Repeats the destructor's steps for a menu whose construction failed; anything added to one
// belongs in the other too.
void TacticalQuickMenuPopup::release_after_failure() {
  if (destroy_hook_) tk().cancel_on_destroy(*destroy_hook_);
  destroy_hook_.reset();
  shared_->closed.store(true, std::memory_order_release);
  shared_->menu = nullptr;
  _unhook_global_keys();
}

void TacticalQuickMenuPopup::_focus_win() {
  ignoring_failure("the pass only brings the menu forward; it works without it", [&] {
    // The delay leaves time for the menu to close or its window to go before this runs.
    if (closed() || !exists()) return;
    deiconify();
    raise();
    apply_win32_overlay_window(*this, false,
                               {.opacity = kOpacity, .show = true, .tool_window = true, .force_style = true});
  });
}

}  // namespace qv::hud_panes
