/*
 * Covers the screen with a dimmed canvas and turns one press, drag and release into a capture
 * region. The press stores the start point and creates the rectangle item, motion moves that
 * item's corner, and the release normalises the two points and reports. The start point and item
 * id are optionals shared by the three handlers, so motion or a release without a press is
 * harmless to them. The window is closed before the callback runs, so the creator does not get the
 * region while the selector still covers the screen.
 */
#include "hud_panes/screen_area_selector.h"

#include <algorithm>
#include <cstdlib>

#include "common/tolerated.h"
#include "platform/tk/tk_backdrop.h"

namespace qv::hud_panes {

namespace {
// Both limits are exclusive: 31 by 21 is reported, 30 by 21 is dropped as too small.
constexpr int kMinWidth = 30;   // reported only when wider
constexpr int kMinHeight = 20;  // and higher
constexpr double kAlpha = 0.35;
}  // namespace

ScreenAreaSelector::ScreenAreaSelector(const TkWindow& master, RegionCallback on_region_selected)
    : TkWindow(master.tk(), master.child_path("selector"), "black"),
      on_region_selected_(std::move(on_region_selected)) {
  // Taken before the window exists, so the still shows the screen without it.
  const std::string still = win::dimmed_screen_still(tk(), "black", kAlpha);
  tk().call({"toplevel", path()});
  tk().call({"wm", "attributes", path(), "-alpha", std::to_string(kAlpha)});
  tk().call({"wm", "attributes", path(), "-fullscreen", "1"});
  tk().call({"wm", "attributes", path(), "-topmost", "1"});
  const int sw = static_cast<int>(tk().call_int({"winfo", "screenwidth", path()}));
  const int sh = static_cast<int>(tk().call_int({"winfo", "screenheight", path()}));
  // Without a window manager -fullscreen does nothing: the window covers the screen by itself.
  tk().call({"wm", "geometry", path(), std::to_string(sw) + "x" + std::to_string(sh) + "+0+0"});
  tk().call({path(), "configure", "-cursor", "cross"});
  canvas_ = child_path("canvas");
  tk().call({"canvas", canvas_, "-cursor", "cross", "-background", "black", "-highlightthickness", "0"});
  tk().call({"pack", canvas_, "-fill", "both", "-expand", "1"});
  // Without a still the canvas stays plain black. The image is created before the instruction text
  // because later canvas items lie on top of earlier ones.
  if (!still.empty()) {
    tk().call({canvas_, "create", "image", "0", "0", "-anchor", "nw", "-image", still});
    // The still is the size of the screen: it goes with the window, not with the interpreter.
    tk().on_destroy(path(), [tk = &tk(), still] { tk->call({"image", "delete", still}); });
  }
  tk().call({canvas_, "create", "text", std::to_string(sw / 2), "100", "-text", INSTRUCTION, "-fill", "#ff9900",
             "-font", "Arial 17 bold", "-justify", "center"});
  start_x_.reset();
  start_y_.reset();
  rect_.reset();
  tk().bind_mouse(canvas_, "<ButtonPress-1>", [this](const win::TkMouseEvent& e) { _on_press(e); });
  tk().bind_mouse(canvas_, "<B1-Motion>", [this](const win::TkMouseEvent& e) { _on_drag(e); });
  tk().bind_mouse(canvas_, "<ButtonRelease-1>", [this](const win::TkMouseEvent& e) { _on_release(e); });
  tk().bind(path(), "<Escape>", [this] { destroy(); });
}

// The window may be gone already through Escape or a release, so its existence is checked before
// destroying it.
ScreenAreaSelector::~ScreenAreaSelector() {
  ignoring_failure("a destructor never throws; Tk may have taken the window already", [&] {
    if (exists()) destroy();
  });
}

bool ScreenAreaSelector::exists() const { return tk().call({"winfo", "exists", path()}) == "1"; }
void ScreenAreaSelector::destroy() { tk().call({"destroy", path()}); }

void ScreenAreaSelector::_on_press(const win::TkMouseEvent& event) {
  start_x_ = event.x;
  start_y_ = event.y;
  const std::string x = std::to_string(event.x), y = std::to_string(event.y);
  // The canvas answers with the new item's id, kept so that dragging can move this item. Both
  // corners start at the pointer, giving a rectangle of no size.
  rect_ = tk().call({canvas_, "create", "rectangle", x, y, x, y, "-outline", "#00ffcc", "-width", "3"});
}

void ScreenAreaSelector::_on_drag(const win::TkMouseEvent& event) {
  if (!rect_) return;
  tk().call({canvas_, "coords", *rect_, std::to_string(*start_x_), std::to_string(*start_y_), std::to_string(event.x),
             std::to_string(event.y)});
}

void ScreenAreaSelector::_on_release(const win::TkMouseEvent& event) {
  const int end_x = event.x, end_y = event.y;
  // Copied first: the creator may drop the selector once its window is gone.
  const RegionCallback callback = on_region_selected_;
  // Locals again, because the members may die with the selector during destroy().
  const std::optional<int> sx = start_x_, sy = start_y_;
  destroy();
  if (!sx || !sy) return;
  // The drag may go in any direction: from (400, 300) to (250, 380) gives x 250, y 300, width 150,
  // height 80. The window starts at +0+0, so canvas coordinates serve as screen coordinates.
  const CaptureRegion region{std::min(*sx, end_x), std::min(*sy, end_y), std::abs(end_x - *sx), std::abs(end_y - *sy)};
  if (region.width > kMinWidth && region.height > kMinHeight && callback) callback(region);
}

}  // namespace qv::hud_panes
