#pragma once
// What the keyboard tests on the test display need besides the layer under test: a focused
// window of our own connection that records the keys it receives, the player's key strokes
// (XTest on the "Xvfb keyboard" device, not the XTEST one, so hooks, the keymap and grabs see
// them), and another client that grabs a key.
// Include gtest before this header: Xlib's macros break gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/utf8.h"

namespace qv::test {

// A server that resets when its last client leaves (Xvfb without -noreset) drops connections
// opened during the reset (after a probe closed, say): connections of these helpers retry, and
// tests let the server settle after the service probe.
inline Display* open_display(const char* name = nullptr) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (Display* d = XOpenDisplay(name)) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("no X display");
}
inline void settle_after_probe() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

inline bool wait_until(const std::function<bool()>& pred, double seconds = 2.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// A mapped window holding the input focus; read() drains its key events.
class KeyWindow {
 public:
  struct Key {
    bool down;
    std::string keysym;  // XKeysymToString of the unshifted keysym
  };

  KeyWindow() : d_(open_display()) {
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 10, 10, 200, 100, 0, 0, 0);
    XSelectInput(d_, w_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d_, w_);
    for (;;) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type == MapNotify) break;
    }
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  ~KeyWindow() {
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }
  KeyWindow(const KeyWindow&) = delete;
  KeyWindow& operator=(const KeyWindow&) = delete;

  // Everything that arrived so far, processed in order (a mapping change before the key it maps).
  void read() {
    XSync(d_, False);
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
      } else if (ev.type == KeyPress || ev.type == KeyRelease) {
        const KeySym plain = XLookupKeysym(&ev.xkey, 0);
        const char* name = XKeysymToString(plain);
        keys_.push_back({ev.type == KeyPress, name ? name : "NoSymbol"});
        if (ev.type == KeyPress) {
          KeySym sym = NoSymbol;
          char buf[16];
          XLookupString(&ev.xkey, buf, sizeof(buf), &sym, nullptr);
          char32_t cp = 0;
          if (sym >= 0x20 && sym <= 0xff) cp = static_cast<char32_t>(sym);
          if ((sym & 0xff000000UL) == 0x01000000UL) cp = static_cast<char32_t>(sym & 0x00ffffffUL);
          if (cp) append_utf8(text_, cp);
        }
      }
    }
  }
  const std::vector<Key>& keys() {
    read();
    return keys_;
  }
  // The characters typed (presses whose keysym is a character).
  const std::string& text() {
    read();
    return text_;
  }
  std::vector<std::string> strokes() {
    std::vector<std::string> out;
    for (const auto& k : keys()) out.push_back(std::string(k.down ? "down " : "up ") + k.keysym);
    return out;
  }

 private:
  Display* d_;
  Window w_ = 0;
  std::vector<Key> keys_;
  std::string text_;
};

// The player's keyboard: key events of the server's own keyboard device.
class PlayerKeyboard {
 public:
  PlayerKeyboard() : d_(open_display()) {
    int n = 0;
    XDeviceInfo* list = XListInputDevices(d_, &n);
    for (int i = 0; i < n; ++i) {
      if (list[i].name && std::string(list[i].name) == "Xvfb keyboard") dev_ = XOpenDevice(d_, list[i].id);
    }
    if (list) XFreeDeviceList(list);
    if (!dev_) throw std::runtime_error("no \"Xvfb keyboard\" device");
  }
  ~PlayerKeyboard() {
    XCloseDevice(d_, dev_);
    XCloseDisplay(d_);
  }
  PlayerKeyboard(const PlayerKeyboard&) = delete;
  PlayerKeyboard& operator=(const PlayerKeyboard&) = delete;

  int keycode(KeySym sym) const { return XKeysymToKeycode(d_, sym); }
  void key(KeySym sym, bool down) {
    XTestFakeDeviceKeyEvent(d_, dev_, static_cast<unsigned>(keycode(sym)), down ? True : False, nullptr, 0, CurrentTime);
    XSync(d_, False);
  }
  void tap(KeySym sym) {
    key(sym, true);
    key(sym, false);
  }
  // A stroke of the XTEST device, as any injecting client makes.
  void injected_tap(KeySym sym) {
    XTestFakeKeyEvent(d_, static_cast<unsigned>(keycode(sym)), True, CurrentTime);
    XTestFakeKeyEvent(d_, static_cast<unsigned>(keycode(sym)), False, CurrentTime);
    XSync(d_, False);
  }

 private:
  Display* d_;
  XDevice* dev_ = nullptr;
};

// Another client holding a passive grab of one key on the root window.
class KeyGrabber {
 public:
  explicit KeyGrabber(KeySym sym) : d_(open_display()) {
    kc_ = XKeysymToKeycode(d_, sym);
    XGrabKey(d_, kc_, 0, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync);
    XSync(d_, False);
  }
  ~KeyGrabber() {
    XUngrabKey(d_, kc_, 0, DefaultRootWindow(d_));
    XCloseDisplay(d_);
  }
  KeyGrabber(const KeyGrabber&) = delete;
  KeyGrabber& operator=(const KeyGrabber&) = delete;

 private:
  Display* d_;
  int kc_ = 0;
};

}  // namespace qv::test
