#pragma once
// A test's own connection for reading other clients' windows. Such a window can be destroyed
// between a listing and a read; Xlib's default handler would end the program on that BadWindow,
// so the connection counts among the platform layer's, whose handler records the error (the
// read then fails) and hands other connections' errors on. GTK and Tk put their handlers in
// front when they open a display, so every read puts the layer's back first.
// Include gtest before this header: Xlib's macros break gtest.
#include <X11/Xlib.h>

#include <X11/Xatom.h>

#include <functional>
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

  // The first window, anywhere in the tree, whose title (_NET_WM_NAME, else WM_NAME) holds
  // `fragment`, or 0.
  ::Window titled(const std::string& fragment) const {
    Display* d = display();
    std::function<::Window(::Window)> search = [&](::Window w) -> ::Window {
      if (title_of(w).find(fragment) != std::string::npos) return w;
      ::Window root = 0, parent = 0, *kids = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
      ::Window found = 0;
      for (unsigned i = 0; i < n && !found; ++i) found = search(kids[i]);
      if (kids) XFree(kids);
      return found;
    };
    return search(DefaultRootWindow(d));
  }

  std::string title_of(::Window w) const {
    Display* d = display();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
        data && count) {
      title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    if (!title.empty()) return title;
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) title = name;
    if (name) XFree(name);
    return title;
  }

  // Asks the window's client to close it, as a window manager's close button does.
  void close(::Window w) const {
    Display* d = display();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
  }

 private:
  Display* d_;
};

}  // namespace qv::test
