// The window-manager display runs openbox: asking for activation through _NET_ACTIVE_WINDOW
// makes the window the root's active window, as the window-focusing code relies on.
#include "support/services.h"  // gtest before Xlib: Xlib defines None and Bool

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>


namespace {

Window active_window(Display* d) {
  Atom prop = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window result = None;
  if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success && data && count == 1) {
    result = *reinterpret_cast<Window*>(data);
  }
  if (data) XFree(data);
  return result;
}

Window make_window(Display* d, const char* name) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 50, 50, 300, 200, 0, 0, 0);
  XStoreName(d, w, name);
  XMapWindow(d, w);
  XSync(d, False);
  return w;
}

void request_activation(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // source: a pager, which window managers obey without focus-stealing checks
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

bool wait_active(Display* d, Window w) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (active_window(d) == w) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(X11WmService, NetActiveWindowRequestActivatesWindow) {
  QV_REQUIRE_SERVICE("x11wm");
  Display* d = XOpenDisplay(std::getenv("QV_WM_DISPLAY"));
  ASSERT_NE(d, nullptr);
  Window first = make_window(d, "qv-first");
  Window second = make_window(d, "qv-second");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let openbox manage both

  request_activation(d, first);
  EXPECT_TRUE(wait_active(d, first));
  request_activation(d, second);
  EXPECT_TRUE(wait_active(d, second));

  XDestroyWindow(d, first);
  XDestroyWindow(d, second);
  XCloseDisplay(d);
}

}  // namespace
