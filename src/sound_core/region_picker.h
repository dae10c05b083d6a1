#pragma once
// The interactive region picker: a dark, see-through window over the whole screen on which the
// user drags a rectangle with the left button (Escape cancels). One call is one picking on the
// calling thread, with its own Tk interpreter, made for the call and deleted before it returns.
#include <optional>

namespace qv::sound_core {

// A rectangle in pixels of the full-screen window (so, of the screen).
struct ScreenRegion {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const ScreenRegion&) const = default;
};

// The rectangle dragged, or nullopt when the user cancels, closes the window or drags less than
// 24 by 16 pixels. Without a display (or Tk) the qv::win::TclError reaches the caller.
std::optional<ScreenRegion> pick_screen_region_interactive();

}  // namespace qv::sound_core
