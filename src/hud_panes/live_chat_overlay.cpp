/*
 * Builds the panel from the settings record, then serves three sources: calls from the program,
 * the mouse on the header and the grip, and a timer that re-arms itself. Each timer run renews the
 * native overlay style and remembers the last foreground window other than the panel; the clear
 * button and the end of a drag give the foreground back to that window. The lock and the opacity
 * are kept in fields, because every later style application reads them again.
 */
#include "hud_panes/live_chat_overlay.h"

#include <algorithm>
#include <stdexcept>

#include "common/tolerated.h"
#include "platform/user32.h"

namespace qv::hud_panes {

namespace {

constexpr int kFirstUpkeepMs = 200;
constexpr int kUpkeepMs = 2500;
constexpr int kMinWidth = 280;
constexpr int kMinHeight = 150;
// The X cursor font's diagonal resize arrow; Tk on X11 has no "size_nw_se".
constexpr const char* kResizeCursor = "bottom_right_corner";
constexpr const char* kPanelMayBeGone = "a window step of a panel that may be gone is dropped silently";

// A key that is present wins whatever its value, null included; the fallback serves only for a
// missing key or a record that is not an object.
json setting(const json& config, const char* key, json fallback) {
  if (config.is_object()) {
    if (auto it = config.find(key); it != config.end()) return *it;
  }
  return fallback;
}

std::string geometry_text(int w, int h, int x, int y) {
  return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

}  // namespace

LiveChatOverlay::LiveChatOverlay(const TkWindow& master, std::shared_ptr<const json> config,
                                 GeometryCallback on_geometry_change)
    : ThemedToplevel(master), config_(std::move(config)), on_geometry_change_(std::move(on_geometry_change)) {
  // The conditional makes a copy, which the reference keeps alive until the constructor ends. A
  // null record reads as all defaults.
  const json& cfg = config_ ? *config_ : json();
  wm("title", {"QV Parlivo Canl\xC4\xB1 \xC3\x87"
               "eviri Overlay"});
  const json x = setting(cfg, "overlay_x", 20);
  const json y = setting(cfg, "overlay_y", 200);
  const json w = setting(cfg, "overlay_w", 420);
  const json h = setting(cfg, "overlay_h", 260);
  // The values go in as the record holds them: 520.0 makes "520.0x..." and Tk refuses it.
  wm("geometry", {py_text(w) + "x" + py_text(h) + "+" + py_text(x) + "+" + py_text(y)});
  // This takes away the window manager's frame, so moving and resizing have to come from the mouse
  // bindings below.
  wm("overrideredirect", {"1"});
  wm("attributes", {"-topmost", "1"});
  const std::optional<double> op = py_float(setting(cfg, "overlay_opacity", 0.86));
  if (!op) throw std::invalid_argument("overlay_opacity is not a number");
  _opacity = clamp_overlay_opacity(*op);
  wm("attributes", {"-alpha", py_float_repr(_opacity)});
  set_background("#0f141c");
  // This one call starts the whole upkeep chain: the run after 200 ms arms the next one, 2500 ms
  // later, and so on.
  tk().after(path(), kFirstUpkeepMs, [this] { _enforce_win32_topmost(); });

  header_.emplace(*this, FrameStyle{.height = 28, .fg_color = "#1d2737", .corner_radius = 6});
  header_->pack({"-side", "top", "-fill", "x", "-padx", "4 4", "-pady", "4 2"});
  title_lbl_.emplace(*header_,
                     LabelStyle{.text = LIVE_CHAT_TITLE_UNLOCKED, .font = {11, true}, .text_color = "#ff9900"});
  clear_btn_.emplace(*header_, ButtonStyle{.text = "Temizle",
                                           .width = 52,
                                           .height = 20,
                                           .font = {10, false},
                                           .fg_color = "#334155",
                                           .hover_color = "#475569",
                                           .command = [this] { clear_messages(); }});
  // DejaVu Sans is wider than the Windows interface font: packed first, the button keeps its
  // 52x20 in a narrow header and a title too long for it is clipped instead.
  clear_btn_->pack({"-side", "right", "-padx", "6 6", "-pady", "3 3"});
  title_lbl_->pack({"-side", "left", "-padx", "8 8"});
  status_lbl_.emplace(*this, LabelStyle{.text = "\xF0\x9F\x9F\xA2 Sistem Haz\xC4\xB1r | Bekleniyor...",
                                        .font = {11, true},
                                        .text_color = "#38ef7d",
                                        .anchor = "w"});
  status_lbl_->pack({"-side", "top", "-fill", "x", "-padx", "10 10", "-pady", "0 2"});
  bottom_bar_.emplace(*this, FrameStyle{.height = 16, .fg_color = "transparent", .corner_radius = 0});
  bottom_bar_->pack({"-side", "bottom", "-fill", "x", "-padx", "4 4", "-pady", "0 2"});
  resize_grip_.emplace(
      *bottom_bar_,
      LabelStyle{.text = "\xE2\x97\xA2", .font = {14, true}, .text_color = "#ff9900", .cursor = kResizeCursor});
  resize_grip_->pack({"-side", "right", "-padx", "2 2"});
  textbox_.emplace(
      *this,
      TextboxStyle{
          .font = {12, false}, .fg_color = "#141b26", .text_color = "#e2e8f0", .wrap = "word", .corner_radius = 6});
  textbox_->pack({"-side", "top", "-fill", "both", "-expand", "1", "-padx", "6 6", "-pady", "0 2"});

  textbox_->insert_end(std::string(LIVE_CHAT_INTRO) + "\n");
  // Tk ignores insertions and deletions in a disabled text widget. So the intro goes in first, and
  // every later change must switch the state to "normal" and back.
  textbox_->set_state("disabled");

  _drag_x = 0;
  _drag_y = 0;
  using win::TkMouseEvent;
  // Tk delivers a mouse event to the widget under the pointer, so the title needs the same
  // bindings as the header that holds it.
  for (const std::string& handle : {header_->path(), title_lbl_->path()}) {
    tk().bind_mouse(handle, "<ButtonPress-1>", [this](const TkMouseEvent& e) { _start_move(e); });
    tk().bind_mouse(handle, "<B1-Motion>", [this](const TkMouseEvent& e) { _on_move(e); });
    tk().bind_mouse(handle, "<ButtonRelease-1>", [this](const TkMouseEvent&) { _stop_geometry_change(); });
  }
  _resize_start_x = 0;
  _resize_start_y = 0;
  // Every press overwrites these; the settings values only stand until then (as whole numbers
  // here, since Tk took them as geometry words).
  _resize_start_w = static_cast<int>(py_int(w).value_or(420));
  _resize_start_h = static_cast<int>(py_int(h).value_or(260));
  const std::string& grip = resize_grip_->path();
  tk().bind_mouse(grip, "<ButtonPress-1>", [this](const TkMouseEvent& e) { _start_resize(e); });
  tk().bind_mouse(grip, "<B1-Motion>", [this](const TkMouseEvent& e) { _on_resize(e); });
  tk().bind_mouse(grip, "<ButtonRelease-1>", [this](const TkMouseEvent&) { _stop_geometry_change(); });
}

void LiveChatOverlay::add_message(const std::string& prefix, const std::string& original,
                                  const std::string& translated) {
  ignoring_failure(kPanelMayBeGone, [&] {
    textbox_->set_state("normal");
    // Both the intro and each entry end with a newline, so the leading one here leaves a blank
    // line between entries.
    textbox_->insert_end("\n" + prefix + " " + original + "\n   \xE2\x9E\x94 " + translated + "\n");
    textbox_->see_end();
    textbox_->set_state("disabled");
  });
}

void LiveChatOverlay::clear_messages() {
  ignoring_failure(kPanelMayBeGone, [&] {
    textbox_->set_state("normal");
    // The intro line is deleted too and is not written again.
    textbox_->delete_all();
    textbox_->set_state("disabled");
  });
  _restore_game_focus();  // also when the clearing failed
}

void LiveChatOverlay::set_status(const std::string& text) {
  ignoring_failure(kPanelMayBeGone, [&] { status_lbl_->set_text(text); });
}

bool LiveChatOverlay::toggle_visibility() {
  try {
    // Returns the new visibility. Hiding does not stop the timer chain, since the window still
    // exists; its runs just skip the style work until the panel is viewable again.
    if (viewable()) {
      withdraw();
      return false;
    }
    deiconify();
    // Passing false forces a full style application and arms no timer; true would start a second
    // chain beside the running one.
    _enforce_win32_topmost(false);
    return true;
  } catch (...) {
    return false;
  }
}

void LiveChatOverlay::apply_geometry_and_opacity(int x, int y, int w, int h, double opacity) {
  const double clamped_op = clamp_overlay_opacity(opacity);
  _opacity = clamped_op;
  // Only the size has a lower bound, so 200x100 becomes 280x150 while the position is taken as
  // given.
  const int safe_w = std::max(kMinWidth, w);
  const int safe_h = std::max(kMinHeight, h);
  ignoring_failure(kPanelMayBeGone, [&] {
    wm("geometry", {geometry_text(safe_w, safe_h, x, y)});
    // Passing the current visibility keeps a hidden panel hidden while its style is renewed.
    apply_win32_overlay_window(*this, click_through_locked_,
                               {.opacity = clamped_op, .show = viewable(), .force_style = true});
  });
}

// ---- click-through lock, topmost upkeep, game focus ----

void LiveChatOverlay::_enforce_win32_topmost(bool reschedule) {
  // A timer run writes only what changed, while a direct call with false forces everything. Both
  // do nothing to the style while the panel is not viewable.
  try {
    if (!exists()) return;
    if (viewable()) {
      const win::HWND hwnd = overlay_hwnd(*this);
      const win::HWND fg = win::GetForegroundWindow();
      // Zero means no window has the foreground at the moment. Skipping it and the panel itself
      // keeps the earlier window as the one to return to.
      if (fg != 0 && fg != hwnd) _last_external_hwnd = fg;
      apply_win32_overlay_window(*this, click_through_locked_,
                                 {.opacity = _opacity, .show = true, .force_style = !reschedule});
    }
  } catch (...) {
    // A run that cannot reach the window system only re-arms.
  }
  // Re-arming stands outside the try block so that a failed run does not end the chain; it ends
  // once the window no longer exists.
  if (reschedule && exists()) tk().after(path(), kUpkeepMs, [this] { _enforce_win32_topmost(); });
}

void LiveChatOverlay::_restore_game_focus() {
  // Zero here means that no run has yet seen another window in front.
  if (_last_external_hwnd == 0) return;
  ignoring_failure("the system may refuse the foreground, and that goes unnoticed", [&] {
    // The remembered window may have closed since the last run, so its handle is checked before
    // use.
    if (win::IsWindow(_last_external_hwnd)) win::SetForegroundWindow(_last_external_hwnd);
  });
}

bool LiveChatOverlay::set_click_through(bool enabled) {
  // The flag is set before the style is applied, so later timer runs keep the new state even if
  // this application fails. While locked, mouse input passes through to what lies below, so the
  // header, the clear button and the grip do not react and the unlocking must come from a call.
  click_through_locked_ = enabled;
  apply_win32_overlay_window(*this, click_through_locked_,
                             {.opacity = _opacity, .show = viewable(), .force_style = true});
  // The old title may stay; the lock is changed all the same.
  ignoring_failure(kPanelMayBeGone, [&] {
    title_lbl_->set_text(click_through_locked_ ? LIVE_CHAT_TITLE_LOCKED : LIVE_CHAT_TITLE_UNLOCKED);
  });
  return click_through_locked_;
}

// ---- dragging and resizing; failures go to Tk's background-error handling ----

int LiveChatOverlay::winfo(const char* what) { return static_cast<int>(tk().call_int({"winfo", what, path()})); }

void LiveChatOverlay::_start_move(const win::TkMouseEvent& event) {
  // Keeps where inside the pressed widget the pointer went down; each motion is measured against
  // this point.
  _drag_x = event.x;
  _drag_y = event.y;
}

void LiveChatOverlay::_on_move(const win::TkMouseEvent& event) {
  // The event position is relative to the widget, which moves along with the window. With the
  // window at 100, a press at 30 and a motion at 42, the new x is 112, and the pointer is then
  // over point 30 again.
  const int x = winfo("x") + event.x - _drag_x;
  const int y = winfo("y") + event.y - _drag_y;
  wm("geometry", {"+" + std::to_string(x) + "+" + std::to_string(y)});
}

void LiveChatOverlay::_start_resize(const win::TkMouseEvent& event) {
  // Screen coordinates are used because the grip itself moves as the panel grows, which would
  // shift positions relative to it.
  _resize_start_x = event.x_root;
  _resize_start_y = event.y_root;
  _resize_start_w = winfo("width");
  _resize_start_h = winfo("height");
}

void LiveChatOverlay::_on_resize(const win::TkMouseEvent& event) {
  // Total travel since the press, so the corner stays under the pointer.
  const int w = std::max(kMinWidth, _resize_start_w + event.x_root - _resize_start_x);
  // From 420x260, a pointer 200 px to the left and 40 px down asks for 220x300 and gets 280x300.
  const int h = std::max(kMinHeight, _resize_start_h + event.y_root - _resize_start_y);
  // A geometry without a position leaves the top left corner where it is.
  wm("geometry", {std::to_string(w) + "x" + std::to_string(h)});
}

void LiveChatOverlay::_stop_geometry_change() {
  // Runs at the release of both gestures, and also after a click without movement, which reports
  // the unchanged geometry.
  if (on_geometry_change_) {
    const int x = winfo("x");
    const int y = winfo("y");
    const int w = winfo("width");
    const int h = winfo("height");
    on_geometry_change_(x, y, w, h);
  }
  _restore_game_focus();
}

bool LiveChatOverlay::toggle_click_through() { return set_click_through(!click_through_locked_); }

}  // namespace qv::hud_panes
