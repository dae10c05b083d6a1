#pragma once
// What the region picker tests drive on a test display: the player's pointer (the XTest core
// pointer), a look for the picker's full-screen window, and pickings on a thread of their own.
// Include gtest before this header: Xlib's macros break gtest.
#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "support/hotkey_x11_keys.h"
#include "support/window_watch_x11.h"
#include "sound_core/region_picker.h"

namespace qv::test {

namespace sc = qv::sound_core;


class Pointer {
 public:
  // Windows come and go while the test looks: the watch's reads fail instead of ending the
  // program (its error handler hands Tk's errors on to Tk).
  Pointer() = default;
  Pointer(const Pointer&) = delete;
  Pointer& operator=(const Pointer&) = delete;

  void move(int x, int y) {
    Display* d = watch_.display();
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
  }
  void button(bool down) {
    Display* d = watch_.display();
    XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
    XSync(d, False);
  }
  void drag(int x1, int y1, int x2, int y2) {
    move(x1, y1);
    button(true);
    move((x1 + x2) / 2, (y1 + y2) / 2);
    move(x2, y2);
    button(false);
  }
  // A viewable top-level window that covers the whole screen (the picker's), or 0.
  Window picker_window() {
    Display* d = watch_.display();
    for (const auto& [w, a] : watch_.viewable_top_levels()) {
      if (a.x == 0 && a.y == 0 && a.width == DisplayWidth(d, DefaultScreen(d)) &&
          a.height == DisplayHeight(d, DefaultScreen(d))) {
        return w;
      }
    }
    return 0;
  }
  bool picker_shown() { return picker_window() != 0; }
  // Shown and holding the keyboard focus: the picker has handled its map, so its bindings
  // take what comes next (a window manager may map the frame well before that).
  bool picker_ready() {
    const Window top = picker_window();
    if (!top) return false;
    Display* d = watch_.display();
    Window w = 0;
    int revert = 0;
    XGetInputFocus(d, &w, &revert);
    while (w != 0 && w != PointerRoot && w != top) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d, w, &root, &parent, &children, &n)) return false;
      if (children) XFree(children);
      w = parent == root ? 0 : parent;
    }
    return w == top;
  }

 private:
  WindowWatch watch_;
};

// Runs `picks` pickings on one thread of their own; `act` drives each once its window shows.
inline std::vector<std::optional<sc::ScreenRegion>> pick_with(int picks, const std::function<void(int)>& act) {
  static const bool threads = XInitThreads() != 0;
  (void)threads;
  Pointer watch;  // before the picker's Tk connection, so its error handler comes first
  PlayerKeyboard keys;
  std::vector<std::optional<sc::ScreenRegion>> results;
  std::exception_ptr error;
  std::atomic<bool> done{false};
  std::thread picker([&] {
    try {
      for (int i = 0; i < picks; ++i) results.push_back(sc::pick_screen_region_interactive());
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  });
  for (int i = 0; i < picks; ++i) {
    if (!wait_until([&] { return watch.picker_ready(); }, 10.0)) {
      ADD_FAILURE() << "the picker did not show (picking " << i << ")";
      break;
    }
    act(i);
    EXPECT_TRUE(wait_until([&] { return !watch.picker_shown(); }, 5.0)) << "window still shown";
  }
  // Whatever happened, the picker ends: Escape until its thread is done.
  for (int tries = 0; tries < 100 && !done; ++tries) {
    if (watch.picker_ready()) keys.tap(XK_Escape);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  picker.join();
  if (error) std::rethrow_exception(error);
  return results;
}


}  // namespace qv::test
