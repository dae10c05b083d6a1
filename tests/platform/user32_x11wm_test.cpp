/*
 * Checks on a private display with a window manager that an iconified window can be found,
 * restored and made active. The fixture starts the server, connects an observer and then points
 * the user32 calls at the same display by name. Since the window manager acts in its own time, the
 * test polls for its results.
 */
#include "platform/user32.h"

#include <gtest/gtest.h>

#include "support/fake_x11_client.h"
#include "support/managed_display.h"
#include "support/services.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/x11_display.h"

namespace {

using namespace qv::win;

// Tries for about 5 seconds, then once more after the last sleep, and returns as soon as the
// condition holds.
bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// A display of the test's own with openbox on it, so that focus changes meet no other test.
class PrivateManagedDisplay : public testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("x11wm");
    server_ = std::make_unique<qv::test::ManagedDisplay>();
    name_ = server_->name();
    observer_ = XOpenDisplay(name_.c_str());
    ASSERT_NE(observer_, nullptr);
    display_ = std::make_unique<x11::ScopedDisplayName>(name_);
  }

  void TearDown() override {
    // The display name is put back first, and the observer is closed while the server still runs,
    // since Xlib ends the process when a connection breaks.
    display_.reset();
    if (observer_) XCloseDisplay(observer_);
    server_.reset();
  }

  // Returns 0 if the property is missing, has another type or cannot be read, so a poll can simply
  // try again.
  unsigned long root_window_property(Atom name) {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(observer_, DefaultRootWindow(observer_), name, 0, 1, False, XA_WINDOW, &type, &format, &n,
                           &after, &data) == Success &&
        data && n == 1) {
      value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return value;
  }

  std::unique_ptr<qv::test::ManagedDisplay> server_;
  std::string name_;
  Display* observer_ = nullptr;
  std::unique_ptr<x11::ScopedDisplayName> display_;
};

TEST_F(PrivateManagedDisplay, IconifiedWindowIsRestoredAndBecomesActive) {
  qv::test::FakeX11ClientOptions o;
  o.display = name_;
  o.title = "QV Parlivo";
  o.iconic = true;
  qv::test::FakeX11Client app(o);
  const Atom active = XInternAtom(observer_, "_NET_ACTIVE_WINDOW", False);

  HWND found = 0;
  // The lambda keeps the handle in `found` for the steps below; ASSERT stops the test if the
  // window never turns up.
  ASSERT_TRUE(eventually([&] { return (found = FindWindowW(nullptr, u"QV Parlivo")) != 0; }));
  EXPECT_EQ(found, app.window());  // the client, not openbox's frame
  EXPECT_TRUE(eventually([&] { return IsIconic(found) != 0; }));

  ShowWindow(found, SW_RESTORE);
  SetForegroundWindow(found);
  // The window manager writes this property on the root when activation is done, so the checks
  // after it need no polling.
  EXPECT_TRUE(eventually([&] { return root_window_property(active) == app.window(); }));
  EXPECT_FALSE(IsIconic(found));
  XWindowAttributes attrs{};
  XGetWindowAttributes(observer_, app.window(), &attrs);
  EXPECT_EQ(attrs.map_state, IsViewable);
  EXPECT_EQ(GetForegroundWindow(), app.window());
}

}  // namespace
