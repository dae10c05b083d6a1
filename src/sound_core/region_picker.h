#pragma once
// The interactive chat-region picker: the user drags a rectangle over the whole screen.
#include <optional>

namespace qv::sound_core {

// A screen rectangle in pixels.
struct ScreenRegion {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// Blocks the calling thread until the user has dragged a rectangle (at least 24 by 16 pixels)
// or cancelled; nothing when cancelled or too small.
std::optional<ScreenRegion> pick_screen_region_interactive();

}  // namespace qv::sound_core
