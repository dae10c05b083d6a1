#pragma once
// The pointer and the screen for tests of a page window on the test display: the window found
// by its title, XTest clicks at page coordinates, and its pixels read back (PPM artefacts).
// Include gtest before this header: Xlib's macros break gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/window_watch_x11.h"

namespace qv::test {

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, row by row
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
  void write_ppm(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (uint32_t p : rgb) {
      const char c[3] = {char((p >> 16) & 0xff), char((p >> 8) & 0xff), char(p & 0xff)};
      out.write(c, 3);
    }
  }
};

class PagePointer {
 public:
  // The page's windows belong to another client and may go while the test looks: reads
  // through the watch fail instead of ending the program.
  explicit PagePointer(const std::string& title) {
    win_ = find(DefaultRootWindow(d()), title);
    if (!win_) throw std::runtime_error("no window titled " + title);
  }
  PagePointer(const PagePointer&) = delete;
  PagePointer& operator=(const PagePointer&) = delete;

  // Page (client) coordinates to the screen's.
  void to_screen(int x, int y, int& sx, int& sy) const {
    ::Window child = 0;
    XTranslateCoordinates(d(), win_, DefaultRootWindow(d()), x, y, &sx, &sy, &child);
  }
  void move(int x, int y) {
    int sx = 0, sy = 0;
    to_screen(x, y, sx, sy);
    XTestFakeMotionEvent(d(), -1, sx, sy, CurrentTime);
    XSync(d(), False);
  }
  void button(unsigned b, bool down) {
    XTestFakeButtonEvent(d(), b, down ? True : False, CurrentTime);
    XSync(d(), False);
  }
  void click(int x, int y, unsigned b = 1) {
    move(x, y);
    button(b, true);
    button(b, false);
  }
  void focus() {
    XRaiseWindow(d(), win_);
    XSetInputFocus(d(), win_, RevertToParent, CurrentTime);
    XSync(d(), False);
  }
  Pixels grab() const {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d(), win_, &a)) throw std::runtime_error("the page window is gone");
    XImage* img = XGetImage(d(), win_, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!img) throw std::runtime_error("XGetImage failed");
    Pixels p;
    p.width = a.width;
    p.height = a.height;
    p.rgb.reserve(static_cast<size_t>(a.width) * a.height);
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) p.rgb.push_back(static_cast<uint32_t>(XGetPixel(img, x, y) & 0xffffff));
    }
    XDestroyImage(img);
    return p;
  }
  ::Window window() const { return win_; }

 private:
  ::Window find(::Window w, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(d(), w, &name) && name) {
      const bool match = title == name;
      XFree(name);
      XWindowAttributes a;
      if (match && XGetWindowAttributes(d(), w, &a) && a.map_state == IsViewable) return w;
    }
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    ::Window found = 0;
    if (XQueryTree(d(), w, &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) found = find(kids[i], title);
      if (kids) XFree(kids);
    }
    return found;
  }

  Display* d() const { return watch_.display(); }

  WindowWatch watch_;
  ::Window win_ = 0;
};

}  // namespace qv::test
