// The page's drawn title bar under a window manager: a drag on it moves the frameless window by
// the drag, its buttons stay buttons, and a double click maximises and restores.
#include "support/services.h"  // gtest before Xlib

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/page_harness.h"
#include "support/page_pointer_x11.h"

using qv::test::PageHarness;

namespace {

using Geometry = std::array<int, 4>;  // x, y on the screen; width, height

TEST(PageTitleBarX11wm, ADragMovesTheWindowButtonsStayButtonsADoubleClickMaximisesAndRestores) {
  QV_REQUIRE_SERVICE("x11wm");
  QV_REQUIRE_SERVICE("web");
  // This process's window goes to the display with the window manager.
  ::setenv("DISPLAY", std::getenv("QV_WM_DISPLAY"), 1);
  const std::string title = "QV title bar " + std::to_string(::getpid());
  PageHarness h(QV_UI_PAGE);
  h.set_title(title);
  h.run([&](PageHarness& p) {
    qv::test::PagePointer ptr(title);
    const qv::test::WindowWatch watch;
    auto geometry = [&] {
      Display* d = watch.display();
      int x = 0, y = 0;
      ::Window child = 0;
      XTranslateCoordinates(d, ptr.window(), DefaultRootWindow(d), 0, 0, &x, &y, &child);
      XWindowAttributes a{};
      XGetWindowAttributes(d, ptr.window(), &a);
      return Geometry{x, y, a.width, a.height};
    };
    auto settled = [&] {
      // the manager places and resizes on its own time: the same geometry twice, 150 ms apart
      Geometry g = geometry();
      for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const Geometry next = geometry();
        if (next == g) break;
        g = next;
      }
      return g;
    };
    auto at_screen = [&](int sx, int sy) {
      Display* d = watch.display();
      XTestFakeMotionEvent(d, -1, sx, sy, CurrentTime);
      XSync(d, False);
    };
    auto button = [&](bool down) {
      Display* d = watch.display();
      XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
      XSync(d, False);
    };
    // A point on the bar's brand text (no button there).
    const auto r = p.eval("(() => { const r = document.querySelector('#titlebar .brand').getBoundingClientRect();"
                          " return [Math.round(r.left + 40), Math.round(r.top + r.height / 2)]; })()");
    const int bx = r[0].get<int>(), by = r[1].get<int>();

    const Geometry before = settled();

    int sx = 0, sy = 0;
    ptr.to_screen(bx, by, sx, sy);
    at_screen(sx, sy);
    button(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    for (int i = 1; i <= 10; ++i) {
      at_screen(sx - 4 * i, sy - 8 * i);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    button(false);
    const Geometry moved = settled();
    // (up and left: the window stays whole on the screen, away from the edges' pull)
    EXPECT_NEAR(moved[0] - before[0], -40, 2) << "moved by the drag";
    EXPECT_NEAR(moved[1] - before[1], -80, 2) << "moved by the drag";
    EXPECT_EQ(moved[2], before[2]);

    // a button in the bar is clicked, not dragged
    const auto c = p.eval("(() => { const r = document.getElementById('btn-close').getBoundingClientRect();"
                          " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    ptr.click(c[0].get<int>(), c[1].get<int>());
    EXPECT_TRUE(p.wait_calls("window_close"));
    EXPECT_EQ(settled(), moved);

    auto double_click = [&] {
      int x = 0, y = 0;
      ptr.to_screen(bx, by, x, y);
      at_screen(x, y);
      // At a hand's pace: the manager's click-to-focus grab holds each press until it has dealt
      // with it, and a second press that comes within that hold can be lost.
      for (int i = 0; i < 2; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(80));
        button(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        button(false);
      }
    };
    Display* d = watch.display();
    const int screen_w = DisplayWidth(d, DefaultScreen(d)), screen_h = DisplayHeight(d, DefaultScreen(d));
    auto toggled_by_double_click = [&](const Geometry& from) {
      double_click();
      for (int i = 0; i < 20 && geometry() == from; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return settled();
    };
    // a double-click of its own, apart from the button's click
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Geometry maximised = toggled_by_double_click(moved);
    EXPECT_EQ(maximised[2], screen_w);
    EXPECT_EQ(maximised[3], screen_h);
    // At once, as a user would: the restore's first press then comes (on all but a crawling
    // machine) within twice the double-click time of the maximise's, which GDK counts as a third.
    const Geometry restored = toggled_by_double_click(maximised);
    EXPECT_EQ(restored[2], before[2]);
    EXPECT_EQ(restored[3], before[3]);
  });
}

}  // namespace
