// The Xvfb display takes synthetic key strokes: a focused window receives XTest's "a".
#include "support/services.h"  // gtest before Xlib: Xlib defines None and Bool

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <string>


namespace {

// XCheckWindowEvent does not block, so this polls every 5 ms. Events that match the mask but not
// the type are taken off the queue and dropped, such as a ConfigureNotify while waiting for
// MapNotify.
bool wait_for_event(Display* d, Window w, long mask, int type, XEvent* out, int timeout_ms = 3000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    if (XCheckWindowEvent(d, w, mask, out) && out->type == type) return true;
    XFlush(d);
    struct timespec ts{0, 5'000'000};
    nanosleep(&ts, nullptr);
  }
  return false;
}

TEST(X11Service, FocusedWindowReceivesXTestKey) {
  QV_REQUIRE_SERVICE("x11");
  Display* d = XOpenDisplay(std::getenv("DISPLAY"));
  ASSERT_NE(d, nullptr);
  int ev = 0, err = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(d, &ev, &err, &major, &minor));
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
  XSelectInput(d, w, KeyPressMask | StructureNotifyMask);
  XMapRaised(d, w);
  XEvent e;
  // The window must be viewable before XSetInputFocus, or the server answers with an error.
  ASSERT_TRUE(wait_for_event(d, w, StructureNotifyMask, MapNotify, &e));
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);

  KeyCode code = XKeysymToKeycode(d, XK_a);
  // Zero means that the keyboard map has no key for this symbol.
  ASSERT_NE(code, 0);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  // The release keeps the key from staying down on the display.
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);

  ASSERT_TRUE(wait_for_event(d, w, KeyPressMask, KeyPress, &e));
  char buf[8] = {};
  KeySym sym = 0;
  int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
  // XLookupString returns a byte count and does not terminate the buffer, so the string is built
  // from n.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "a");
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}

}  // namespace
