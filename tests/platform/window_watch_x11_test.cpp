// The tests' window watch: reads of another client's window that is gone fail quietly, even
// after another handler was put in front (as GTK and Tk do when they open a display).
#include "support/services.h"  // gtest before Xlib

#include <algorithm>

#include "support/window_watch_x11.h"

namespace {

int g_other_errors = 0;
int count_other_error(Display*, XErrorEvent*) {
  ++g_other_errors;
  return 0;
}

TEST(WindowWatchX11, AGoneWindowFailsItsReadsAndLeavesTheListing) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  const qv::test::WindowWatch watch;
  Display* other = qv::test::open_display();
  const Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(other, w);
  XSync(other, False);
  const auto listed = [&] {
    const auto tops = watch.viewable_top_levels();
    return std::any_of(tops.begin(), tops.end(), [&](const auto& t) { return t.window == w; });
  };
  EXPECT_TRUE(qv::test::wait_until(listed));

  XSetErrorHandler(count_other_error);
  XDestroyWindow(other, w);
  XSync(other, False);
  XWindowAttributes attrs;
  EXPECT_FALSE(XGetWindowAttributes(watch.display(), w, &attrs));
  char* name = nullptr;
  EXPECT_FALSE(XFetchName(watch.display(), w, &name));
  EXPECT_FALSE(listed());
  EXPECT_EQ(g_other_errors, 0);
  XCloseDisplay(other);
}

}  // namespace
