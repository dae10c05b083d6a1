/*
 * Runs the focus helper against a real X server: a client starts iconified, and afterwards its
 * window must be viewable and hold the input focus.
 */
#include "main_shell/single_instance.h"

#include <gtest/gtest.h>

#include "support/fake_x11_client.h"
#include "support/services.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace {

TEST(FocusExistingWindowX11, IconicCopyIsRestoredAndFocused) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::FakeX11ClientOptions o;
  o.title = "QV Parlivo";
  o.iconic = true;
  qv::test::FakeX11Client first(o);

  EXPECT_TRUE(qv::main_shell::_focus_existing_window());

  // A separate connection asks the server itself, independent of what the client believes.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XWindowAttributes attrs{};
  XGetWindowAttributes(d, first.window(), &attrs);
  EXPECT_EQ(attrs.map_state, IsViewable);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  EXPECT_EQ(focus, first.window());
  XCloseDisplay(d);
}

}  // namespace
