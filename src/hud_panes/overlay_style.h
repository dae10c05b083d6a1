#pragma once
// The Win32 overlay style of a pane's window: layered, non-activating, topmost, a tool window,
// and click-through on request. Periodic re-assertions pass force_style = false and then write
// only what changed; every other caller forces a full application. Runs on the pane's Tk thread.
#include <optional>

#include "platform/user32.h"

namespace qv::hud_panes {

using win::GWL_EXSTYLE;
using win::LWA_ALPHA;
using win::SWP_FRAMECHANGED;
using win::SWP_NOACTIVATE;
using win::SWP_NOMOVE;
using win::SWP_NOSIZE;
using win::SWP_SHOWWINDOW;
using win::WS_EX_LAYERED;
using win::WS_EX_NOACTIVATE;
using win::WS_EX_TOOLWINDOW;
using win::WS_EX_TOPMOST;
using win::WS_EX_TRANSPARENT;

// What the style functions need of a pane's top-level window. Each window keeps the style and
// alpha byte last written to it (absent until the first write).
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  // Tk's `winfo id`; throws when the window is gone.
  virtual win::HWND winfo_id() = 0;
  // Lets the window system see everything the toolkit has sent so far.
  virtual void sync_display() = 0;
  virtual void update_idletasks() = 0;
  // Tk's `wm attributes -topmost 1` and `-alpha`.
  virtual void set_topmost_attribute() = 0;
  virtual void set_alpha_attribute(double alpha) = 0;

  std::optional<win::LONG>& last_win32_exstyle() { return _last_win32_exstyle; }
  std::optional<int>& last_win32_alpha() { return _last_win32_alpha; }

 private:
  std::optional<win::LONG> _last_win32_exstyle;
  std::optional<int> _last_win32_alpha;
};

struct OverlayStyleOptions {
  double opacity = 0.88;
  bool show = true;
  bool tool_window = true;
  bool force_style = true;
};

// base OR layered OR no-activate, with the pass-through bit set or cleared.
win::LONG compute_overlay_exstyle(win::LONG base_style, bool click_through);

// Opacity clamped to 0.2 ... 1.0, and as the alpha byte (half to even), 51 ... 255.
double clamp_overlay_opacity(double opacity);
int overlay_alpha_byte(double opacity);

// The native window that carries the styles: the parent of `winfo id` (Tk's wrapper), or the id
// itself when it has none. Throws when the window is gone or user32 cannot be reached.
win::HWND overlay_hwnd(OverlayWindow& win);

// Styles `win` as an overlay; every window failure is dropped silently (nothing happens when
// user32 cannot be reached or the window is gone).
void apply_win32_overlay_window(OverlayWindow& win, bool click_through, const OverlayStyleOptions& options = {});

}  // namespace qv::hud_panes
