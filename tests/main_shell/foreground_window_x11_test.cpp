/*
 * Runs the foreground lookup against a real X server, with a fake client window holding the input
 * focus. Each window test chooses title, program name or pid, starts the client, waits until it
 * has the focus and then compares the record. The last test takes the focus away and then replaces
 * the display name, expecting the empty record both times.
 */
#include "main_shell/foreground_window.h"

#include <gtest/gtest.h>

#include "support/fake_x11_client.h"
#include "support/services.h"

#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "platform/x11_display.h"

namespace {

using qv::main_shell::ForegroundWindowInfo;
using qv::main_shell::get_foreground_window_info;
using qv::test::FakeX11Client;
using qv::test::FakeX11ClientOptions;

// Waits until the fake holds the input focus (it takes it once its window is mapped).
void wait_for_focus(const FakeX11Client& fake) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  // Polls for at most about 5 seconds (500 rounds of 10 ms). Running out of time is not reported
  // here; the caller's comparison shows it.
  for (int i = 0; i < 500; ++i) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == fake.window()) break;
    usleep(10000);
  }
  XCloseDisplay(d);
}

TEST(ForegroundWindowX11, GameCopyInFront) {
  QV_REQUIRE_SERVICE("x11");
  FakeX11ClientOptions o;
  o.title = "  VALORANT   ";
  o.exe_name = "VALORANT-Win64-Shipping";
  FakeX11Client game(o);
  wait_for_focus(game);
  EXPECT_EQ(get_foreground_window_info("Genel"),
            (ForegroundWindowInfo{"VALORANT-Win64-Shipping", game.pid(), "VALORANT", true}));
}

TEST(ForegroundWindowX11, WineHostedGameIsNamedByItsWindowsProgram) {
  QV_REQUIRE_SERVICE("x11");
  FakeX11ClientOptions o;
  o.title = "Apex";
  o.exe_name = "wine64-preloader";
  // The exe comes from the last part of this backslash path, not from the name of the loader
  // process.
  o.argv0 = "Z:\\games\\r5apex.exe";
  FakeX11Client game(o);
  wait_for_focus(game);
  const ForegroundWindowInfo info = get_foreground_window_info();
  EXPECT_EQ(info.exe, "r5apex.exe");
  EXPECT_TRUE(info.is_game);
}

TEST(ForegroundWindowX11, EndedOwnerLeavesExeEmptyButTheTitleStillMatches) {
  QV_REQUIRE_SERVICE("x11");
  const pid_t ended = ::fork();
  // _exit skips the exit handlers and buffered output the child inherited from the test program.
  // The parent then reaps it, so the pid does not linger as a zombie that could still be looked
  // up.
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  FakeX11ClientOptions o;
  o.title = "Counter-Strike 2";
  o.net_wm_pid = ended;
  FakeX11Client game(o);
  wait_for_focus(game);
  EXPECT_EQ(get_foreground_window_info(), (ForegroundWindowInfo{"", ended, "Counter-Strike 2", true}));
}

TEST(ForegroundWindowX11, NoFocusOrNoDisplayGivesTheEmptyRecord) {
  QV_REQUIRE_SERVICE("x11");
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XSetInputFocus(d, None, RevertToNone, CurrentTime);
  // Waits until the server has handled the focus change, so the lookup cannot see the old focus.
  XSync(d, False);
  XCloseDisplay(d);
  EXPECT_EQ(get_foreground_window_info("Valorant"), ForegroundWindowInfo{});
  // The override lasts to the end of the test, so it has to follow the lookup on the real display.
  qv::win::x11::ScopedDisplayName none("");
  EXPECT_EQ(get_foreground_window_info("Valorant"), ForegroundWindowInfo{});
}

}  // namespace
