// The layer's connections when the server drops one: the process goes on, and the next use
// opens a fresh connection.
#include "support/services.h"  // gtest before Xlib

#include <X11/Xlib.h>

#include "platform/keyboard_input.h"
#include "platform/x11_display.h"
#include "support/hotkey_x11_keys.h"

namespace {

using qv::win::x11::Session;

// Kills the client that made `w` (as xkill does) from a connection of its own.
void kill_client_of(Window w) {
  Display* other = qv::test::open_display();
  XKillClient(other, w);
  XSync(other, False);
  XCloseDisplay(other);
}

TEST(X11Layer, ADroppedSharedConnectionIsReplacedAndTheProcessGoesOn) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  Display* first = nullptr;
  Window mine = 0;
  {
    Session s;
    ASSERT_NE(s.display(), nullptr);
    first = s.display();
    mine = XCreateSimpleWindow(s.display(), s.root(), 0, 0, 10, 10, 0, 0, 0);
    ASSERT_TRUE(s.sync());
  }
  kill_client_of(mine);
  {
    Session s;
    EXPECT_FALSE(s.sync());  // the round trip finds the link broken
    EXPECT_TRUE(qv::win::x11::connection_lost(first));
  }
  Session s;
  ASSERT_NE(s.display(), nullptr);
  EXPECT_FALSE(qv::win::x11::connection_lost(s.display()));
  EXPECT_TRUE(s.sync());
  EXPECT_NE(s.atom("CLIPBOARD"), static_cast<Atom>(None));
}

// A connection that is not ours keeps Xlib's handling (which ends the process).
TEST(X11LayerDeathTest, ADroppedForeignConnectionStillEndsTheProcess) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh child: a forked one would share our connection
  EXPECT_EXIT(
      {
        { Session s; }  // our handlers in front
        Display* foreign = qv::test::open_display();
        const Window w = XCreateSimpleWindow(foreign, DefaultRootWindow(foreign), 0, 0, 10, 10, 0, 0, 0);
        XSync(foreign, False);
        kill_client_of(w);
        XSync(foreign, False);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
