#pragma once
// A test's own connection for reading other clients' windows. Such a window can be destroyed
// between a listing and a read; Xlib's default handler would end the program on that BadWindow,
// so the connection counts among the platform layer's, whose handler records the error (the
// read then fails) and hands other connections' errors on. GTK and Tk put their handlers in
// front when they open a display, so every read puts the layer's back first.
// Include gtest before this header: Xlib's macros break gtest.
#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "platform/x11_display.h"
#include "support/hotkey_x11_keys.h"

namespace qv::test {

class WindowWatch {
 public:
  // `display` "": $DISPLAY.
  explicit WindowWatch(const std::string& display = "")
      : d_(open_display(display.empty() ? nullptr : display.c_str())) {
    qv::win::x11::adopt_connection(d_);
  }
  ~WindowWatch() {
    qv::win::x11::release_connection(d_);
    XCloseDisplay(d_);
  }
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  // The connection, with the layer's handler in front again: take it for each batch of reads.
  Display* display() const {
    qv::win::x11::adopt_connection(d_);
    return d_;
  }

  struct TopLevel {
    ::Window window;
    XWindowAttributes attrs;
  };
  // The root's children that are viewable now, bottom to top; one gone meanwhile is left out.
  std::vector<TopLevel> viewable_top_levels() const {
    Display* d = display();
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    std::vector<TopLevel> out;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable) out.push_back({kids[i], a});
    }
    if (kids) XFree(kids);
    return out;
  }

 private:
  Display* d_;
};

}  // namespace qv::test
