#pragma once
// What the pane tests on a display share: waiting, clicking and reading pixels as another
// client would, and looking at the native window that carries a pane's styles.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/fake_x11_client.h"

namespace qv::test {

// A "game" covering the whole 1280x1024 test screen, below the panes made after it.
inline FakeX11ClientOptions fullscreen_game(const std::string& title) {
  FakeX11ClientOptions o;
  o.title = title;
  o.x = 0;
  o.y = 0;
  o.width = 1280;
  o.height = 1024;
  o.take_focus = false;
  return o;
}

// Returns as soon as `cond` holds. The bound is wide for the window manager's focus moves, which
// took over 3 s under a sanitizer build on a loaded machine.
inline bool eventually(const std::function<bool()>& cond, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

// A connection of the test's own on `display` ("" : $DISPLAY).
struct Observer {
  explicit Observer(const std::string& display = "") : d(XOpenDisplay(display.empty() ? nullptr : display.c_str())) {}
  ~Observer() {
    if (d) XCloseDisplay(d);
  }
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  void click_at(int x, int y) const {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
  }

  // "#rrggbb" of a screen pixel.
  std::string pixel_at(int x, int y) const {
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return "";
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<unsigned>((p >> 16) & 0xFF),
                  static_cast<unsigned>((p >> 8) & 0xFF), static_cast<unsigned>(p & 0xFF));
    return buf;
  }

  std::optional<unsigned long> cardinal(Window w, const char* name) const {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data);
    std::optional<unsigned long> out;
    if (data && n == 1) out = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;
    if (data) XFree(data);
    return out;
  }

  Window parent_of(Window w) const {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    XQueryTree(d, w, &root, &parent, &kids, &n);
    if (kids) XFree(kids);
    return parent;
  }

  // Position of a root child in the stacking order (higher is above); -1 when not a root child.
  int stack_index(Window w) const {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n);
    int found = -1;
    for (unsigned int i = 0; i < n; ++i) {
      if (kids[i] == w) found = static_cast<int>(i);
    }
    if (kids) XFree(kids);
    return found;
  }

  Display* d;
};

}  // namespace qv::test
