#pragma once
// A see-through full-screen window shows what lies under it only where a compositing manager
// draws its transparency; without one X draws it opaque and the user marks the screen blind.
// Such a window then takes a still of the screen as it was when it opened, dimmed as the
// compositor would show it through the window's colour, as its background.
#include <string>

#include "platform/tk/tk_runtime.h"

namespace qv::win {

// Whether a compositing manager runs on the screen of Tk's display (it owns _NET_WM_CM_S<n>).
bool compositor_running(TkInterp& tk);

// A Tk photo image of the whole screen, each pixel mixed with `shade` ("#rrggbb") by `alpha`
// (the window's opacity): the name of the new image, or "" when a compositor runs or the screen
// could not be read. Take it before the window is mapped; delete the image with the window.
std::string dimmed_screen_still(TkInterp& tk, const std::string& shade, double alpha);

}  // namespace qv::win
