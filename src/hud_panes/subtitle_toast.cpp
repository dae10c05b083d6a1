/*
 * Draws the subtitles that SubtitlePacing schedules, in one window that is reused and withdrawn
 * between them. _display_now() sets the texts, measures the labels, sizes and places the window,
 * shows it and then starts the topmost upkeep. That upkeep is a second timer, separate from the
 * display timer, which re-arms itself while the window is viewable. Hiding clears the pacing state
 * and cancels the upkeep before withdrawing.
 */
#include "hud_panes/subtitle_toast.h"

#include <algorithm>

#include "common/tolerated.h"
#include "common/unicode.h"
#include "common/utf8.h"

namespace qv::hud_panes {

namespace {

constexpr int kTopMargin = 32;
constexpr int kMinWidth = 640;
constexpr int kMinHeight = 66;
constexpr int kUpkeepMs = 1500;
constexpr size_t kOriginalLimit = 240;
constexpr size_t kTranslatedLimit = 360;

// Rounds down for negative a, where plain division rounds toward zero: -5 by 2 gives -3, not -2. b
// must be positive.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// A screen 1280 wide gives width 793, wrap 745 and x 243. On one narrower than 640 the width stays
// 640 and x is held at 0.
ToastLayout toast_layout(int screen_w) {
  ToastLayout l;
  l.width = std::max(kMinWidth, std::min(1100, static_cast<int>(screen_w * 0.62)));
  l.wrap = std::max(300, l.width - 48);
  l.x = std::max(0, floor_div(screen_w - l.width, 2));
  return l;
}

// On a screen 768 high the cap is 345. The minimum is applied last, so it wins over the cap on a
// very low screen.
int toast_height(int need_h, int screen_h) {
  return std::max(kMinHeight, std::min(need_h, static_cast<int>(screen_h * 0.45)));
}

// A limit of 240 keeps 237 code points plus the ellipsis. The limit must be at least 3, as the
// subtraction is unsigned.
std::string toast_cut(std::string_view text, size_t limit) {
  if (utf8_length(text) <= limit) return std::string(text);
  return py_rstrip(utf8_take_first(text, limit - 3)) + "\u2026";
}

GhostSubtitleToast::GhostSubtitleToast(const TkWindow& master)
    : ThemedToplevel(master, "#0b0f17"),
      frame_(*this, FrameStyle{66, "#111827", 10, 2, "#ff9900"}),
      orig_lbl_(frame_, LabelStyle{"", FontSpec{11, false}, "#94a3b8", "center", "center", 600, ""}),
      trans_lbl_(frame_, LabelStyle{"", FontSpec{15, true}, "#38ef7d", "center", "center", 600, ""}) {
  wm("overrideredirect", {"1"});
  wm("attributes", {"-topmost", "1"});
  wm("attributes", {"-alpha", "0.88"});
  const int screen_w = static_cast<int>(tk().call_int({"winfo", "screenwidth", path()}));
  const int x = floor_div(screen_w - kMinWidth, 2);
  wm("geometry", {"640x66+" + std::to_string(x) + "+" + std::to_string(kTopMargin)});
  frame_.pack({"-fill", "both", "-expand", "1", "-padx", "2", "-pady", "2"});
  orig_lbl_.pack({"-side", "top", "-padx", "14 14", "-pady", "4 0"});
  trans_lbl_.pack({"-side", "top", "-padx", "14 14", "-pady", "0 6"});
  withdraw();
}

void GhostSubtitleToast::_display_now(const std::string& prefix, const std::string& original,
                                      const std::string& translated, std::optional<double> opacity) {
  // Cancelled first so that two upkeep chains cannot run side by side.
  cancel_topmost_job();
  // Without a value, the opacity of the previous subtitle carries on.
  if (opacity) _opacity = clamp_overlay_opacity(*opacity);
  const int screen_w = static_cast<int>(tk().call_int({"winfo", "screenwidth", path()}));
  const int screen_h = static_cast<int>(tk().call_int({"winfo", "screenheight", path()}));
  const ToastLayout l = toast_layout(screen_w);
  orig_lbl_.set_text(prefix + " " + toast_cut(original, kOriginalLimit));
  orig_lbl_.set_wraplength(l.wrap);
  trans_lbl_.set_text("\u2794 " + toast_cut(translated, kTranslatedLimit));
  trans_lbl_.set_wraplength(l.wrap);
  int need_h = kMinHeight;
  // Tk works out label sizes when idle, so the pending work must run before reqheight reflects the
  // new text and wrap length. If measuring fails, the minimum height is used.
  try {
    update_idletasks();
    // The 26 covers the labels' vertical padding (4 + 6) and the frame's (2 + 2), with 12 to
    // spare.
    need_h = orig_lbl_.reqheight() + trans_lbl_.reqheight() + 26;
  } catch (...) {
    need_h = kMinHeight;
  }
  const int h = toast_height(need_h, screen_h);
  wm("geometry", {std::to_string(l.width) + "x" + std::to_string(h) + "+" + std::to_string(l.x) + "+" +
                  std::to_string(kTopMargin)});
  deiconify();
  raise();
  apply_win32_overlay_window(*this, true, {.opacity = _opacity, .show = true, .force_style = true});
  mark_shown();
  _topmost_job = tk().after(path(), kUpkeepMs, [this] { _reassert_topmost(); });
}

void GhostSubtitleToast::_reassert_topmost() {
  // The fired id is dropped first, so an early return leaves no stale timer behind.
  _topmost_job.reset();
  try {
    if (!exists() || !viewable()) return;
    apply_win32_overlay_window(*this, true, {.opacity = _opacity, .show = true, .force_style = false});
    _topmost_job = tk().after(path(), kUpkeepMs, [this] { _reassert_topmost(); });
  } catch (...) {
    // The upkeep simply ends; the next subtitle starts it again.
  }
}

void GhostSubtitleToast::_hide_toast() {
  // State goes first, so a failing withdraw() still leaves the toast counted as hidden.
  forget_display();
  cancel_topmost_job();
  ignoring_failure("the toast counts as hidden all the same", [&] { withdraw(); });
}

void GhostSubtitleToast::cancel_topmost_job() {
  if (!_topmost_job) return;
  ignoring_failure("the upkeep is forgotten all the same", [&] { tk().after_cancel(*_topmost_job); });
  _topmost_job.reset();
}

ToastTimerId GhostSubtitleToast::arm_timer(int ms, std::function<void()> fn) {
  return tk().after(path(), ms, std::move(fn));
}

void GhostSubtitleToast::cancel_timer(ToastTimerId id) { tk().after_cancel(id); }

}  // namespace qv::hud_panes
