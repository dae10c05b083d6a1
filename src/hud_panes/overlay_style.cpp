/*
 * Works out the extended style and the alpha byte of a pane and writes them to its native window.
 * What was last written is kept in the window object, so a periodic call that finds nothing
 * changed returns early. A forced call first sets the toolkit's own attributes, syncs, and then
 * writes the native values over them.
 */
#include "hud_panes/overlay_style.h"

#include <algorithm>

#include "common/py_value.h"

namespace qv::hud_panes {

namespace {

constexpr win::HWND kNoWindow = 0;

}  // namespace

win::LONG compute_overlay_exstyle(win::LONG base_style, bool click_through) {
  win::LONG style = base_style | WS_EX_LAYERED | WS_EX_NOACTIVATE;
  // The bit is cleared explicitly because the base style is read from the window and may still
  // carry it from an earlier lock.
  return click_through ? (style | WS_EX_TRANSPARENT) : (style & ~WS_EX_TRANSPARENT);
}

double clamp_overlay_opacity(double opacity) { return std::max(0.2, std::min(1.0, opacity)); }

int overlay_alpha_byte(double opacity) {
  // For example, 0.86 gives 219.3 and so 219; the lowest opacity, 0.2, gives 51.
  const double n = py_round_int(clamp_overlay_opacity(opacity) * 255.0);
  return std::max(51, std::min(255, static_cast<int>(n)));
}

win::HWND overlay_hwnd(OverlayWindow& win) {
  const win::HWND wid = win.winfo_id();
  // Synced first, so that the parent query sees the window tree as the toolkit last left it.
  win.sync_display();
  const win::HWND parent = win::GetParent(wid);
  return parent != kNoWindow ? parent : wid;
}

void apply_win32_overlay_window(OverlayWindow& win, bool click_through, const OverlayStyleOptions& o) {
  const double clamped_op = clamp_overlay_opacity(o.opacity);
  const int alpha_byte = overlay_alpha_byte(clamped_op);
  try {
    const win::HWND hwnd = overlay_hwnd(win);
    const win::LONG cur_style = win::GetWindowLongW(hwnd, GWL_EXSTYLE);
    win::LONG new_style = compute_overlay_exstyle(cur_style, click_through) | WS_EX_TOPMOST;
    if (o.tool_window) new_style |= WS_EX_TOOLWINDOW;
    // The first comparison catches a style changed from outside. The alpha is not read back, only
    // compared with the last value written.
    const bool style_changed = cur_style != new_style || win.last_win32_exstyle() != new_style;
    const bool alpha_changed = win.last_win32_alpha() != alpha_byte;
    const bool is_topmost_now = (cur_style & WS_EX_TOPMOST) == WS_EX_TOPMOST;
    if (!o.force_style && !style_changed && !alpha_changed && is_topmost_now) return;
    if (o.force_style) {
      try {
        win.update_idletasks();
        win.set_topmost_attribute();
        win.set_alpha_attribute(clamped_op);
      } catch (...) {
        // The toolkit's own attributes are a courtesy; the native writes below still run.
      }
      win.sync_display();  // our writes must land after the toolkit's
    }
    if (style_changed || o.force_style) {
      win::SetWindowLongW(hwnd, GWL_EXSTYLE, new_style);
      // Stored after the write, so a write that throws leaves the old record and the next call
      // tries again.
      win.last_win32_exstyle() = new_style;
    }
    if (alpha_changed || o.force_style) {
      win::SetLayeredWindowAttributes(hwnd, 0, static_cast<win::BYTE>(alpha_byte), LWA_ALPHA);
      win.last_win32_alpha() = alpha_byte;
    }
    win::UINT swp_flags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE;
    // Windows caches frame data, and a style set by SetWindowLongW takes full effect only with
    // this flag.
    if (style_changed || o.force_style) swp_flags |= SWP_FRAMECHANGED;
    // Only a forced call may show the window, so periodic upkeep cannot bring back a hidden pane.
    if (o.show && o.force_style) swp_flags |= SWP_SHOWWINDOW;
    win::SetWindowPos(hwnd, win::HWND_TOPMOST, 0, 0, 0, 0, swp_flags);
  } catch (...) {
    // A gone window or an unreachable window layer: the style simply is not applied.
  }
}

}  // namespace qv::hud_panes
