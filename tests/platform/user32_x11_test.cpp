/*
 * Runs the user32 calls that find, read and focus windows against a live X display. FakeX11Client
 * supplies windows with a chosen title, pid and state, while Observer holds a separate connection
 * used to move the focus and to get ids of destroyed windows. Tests that need the display ask for
 * the x11 service first; the last one swaps the display name to see the answers without a
 * connection. The handler test depends on its order: GTK's error handler first, then the calls on
 * a dead window, then a counting handler.
 */
#include "platform/user32.h"

#include <gtest/gtest.h>

#include "support/fake_x11_client.h"
#include "support/services.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/x11_display.h"

namespace {

using namespace qv::win;
using qv::test::FakeX11Client;
using qv::test::FakeX11ClientOptions;

// max_count includes the terminator, as in Win32, and the returned length must match the text
// found in the buffer.
std::string title_of(HWND w, int max_count = 256) {
  std::u16string buf(static_cast<size_t>(max_count), u'\0');
  const int n = GetWindowTextW(w, buf.data(), max_count);
  EXPECT_EQ(static_cast<size_t>(n), std::char_traits<char16_t>::length(buf.c_str()));
  return from_wide(buf.c_str());
}

// The test's own connection, for looking at windows the way another client does.
struct Observer {
  Observer() : d(XOpenDisplay(nullptr)) {}
  ~Observer() {
    if (d) XCloseDisplay(d);
  }
  Display* d;
};

TEST(User32X11, FindsWindowsByExactTitleMappedOrNot) {
  QV_REQUIRE_SERVICE("x11");
  FakeX11ClientOptions a;
  // The literal is split because a hex escape takes in all hex digits that follow, and the "e"
  // would be one of them.
  a.title = "QV f4 find \xC3\x87" "eviri";
  a.take_focus = false;
  FakeX11Client mapped(a);
  FakeX11ClientOptions b;
  b.title = "QV f4 find latin";
  b.iconic = true;
  b.set_net_wm_name = false;  // WM_NAME only
  FakeX11Client iconic(b);

  EXPECT_EQ(FindWindowW(nullptr, to_wide(a.title).c_str()), mapped.window());
  EXPECT_EQ(FindWindowW(nullptr, to_wide(b.title).c_str()), iconic.window());
  // A mere prefix of both titles must match neither window.
  EXPECT_EQ(FindWindowW(nullptr, to_wide("QV f4 find").c_str()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_TRUE(IsWindow(mapped.window()));
  EXPECT_FALSE(IsIconic(mapped.window()));
  EXPECT_TRUE(IsIconic(iconic.window()));
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(mapped.window(), &pid), static_cast<DWORD>(mapped.pid()));
  EXPECT_EQ(pid, static_cast<DWORD>(mapped.pid()));
}

TEST(User32X11, WindowTextKeepsTheBufferRuleInUtf16Units) {
  QV_REQUIRE_SERVICE("x11");
  FakeX11ClientOptions o;
  o.title = "\xC3\x87" "eviri \xF0\x9F\x98\x80!";  // 10 UTF-16 units
  o.take_focus = false;
  // Leaves the window without a usable pid, for the last two checks of this test.
  o.net_wm_pid = -1;
  FakeX11Client w(o);
  EXPECT_EQ(title_of(w.window()), o.title);
  EXPECT_EQ(title_of(w.window(), 11), o.title);
  // One unit goes to the terminator, so 10 leaves 9: 6 for the word, 1 for the space and 2 for the
  // emoji's surrogate pair. The "!" is cut off. A limit of 8 leaves 7 and ends after the space.
  EXPECT_EQ(title_of(w.window(), 10), "\xC3\x87" "eviri \xF0\x9F\x98\x80");
  EXPECT_EQ(title_of(w.window(), 8), "\xC3\x87" "eviri ");
  EXPECT_EQ(title_of(w.window(), 1), "");
  DWORD pid = 77;
  EXPECT_EQ(GetWindowThreadProcessId(w.window(), &pid), 0u);
  // The 77 must be overwritten, so that a caller does not go on with a stale pid.
  EXPECT_EQ(pid, 0u);
}

TEST(User32X11, ForegroundIsTheTopLevelHoldingTheFocus) {
  QV_REQUIRE_SERVICE("x11");
  FakeX11ClientOptions o;
  o.title = "QV f4 focus";
  o.take_focus = false;
  FakeX11Client w(o);
  Observer obs;
  ASSERT_NE(obs.d, nullptr);
  // Focus on a child of the client's window: the foreground is still the client's window.
  const Window child = XCreateSimpleWindow(obs.d, w.window(), 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(obs.d, child);
  XSync(obs.d, False);
  // X refuses the focus to a window that is not viewable, and the child is viewable only once its
  // parent is mapped; this waits about a second at most.
  for (int i = 0; i < 100; ++i) {
    XWindowAttributes a;
    XGetWindowAttributes(obs.d, w.window(), &a);
    if (a.map_state == IsViewable) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XSetInputFocus(obs.d, child, RevertToParent, CurrentTime);
  XSync(obs.d, False);
  EXPECT_EQ(GetForegroundWindow(), w.window());

  XSetInputFocus(obs.d, None, RevertToNone, CurrentTime);
  XSync(obs.d, False);
  EXPECT_EQ(GetForegroundWindow(), 0u);
}

// A global, because an X error handler is a plain function without a user data argument.
int g_foreign_errors = 0;
int count_foreign_error(Display*, XErrorEvent*) {
  ++g_foreign_errors;
  return 0;
}

TEST(User32X11, GoneWindowIsNeutralEverywhereAndOtherHandlersKeepTheirErrors) {
  QV_REQUIRE_SERVICE("x11");
  // GTK puts its own X error handler in place, one that aborts on errors it did not expect.
  void* gtk = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(gtk, nullptr);
  auto gtk_init_check = reinterpret_cast<int (*)(int*, char***)>(dlsym(gtk, "gtk_init_check"));
  ASSERT_NE(gtk_init_check, nullptr);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  Observer obs;
  // Creating and destroying a window gives an id that was valid and now names nothing; the sync
  // makes sure it is gone before the other connection asks.
  const Window gone = XCreateSimpleWindow(obs.d, DefaultRootWindow(obs.d), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(obs.d, gone);
  XSync(obs.d, False);

  testing::internal::CaptureStderr();
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_FALSE(IsIconic(gone));
  EXPECT_FALSE(ShowWindow(gone, SW_RESTORE));
  EXPECT_FALSE(SetForegroundWindow(gone));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(title_of(gone), "");
  DWORD pid = 5;
  EXPECT_EQ(GetWindowThreadProcessId(gone, &pid), 0u);
  EXPECT_EQ(pid, 0u);
  // Empty output shows that none of these calls let an X error through to a handler that prints
  // it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // A handler installed after ours still gets the errors of connections that are not ours.
  XSetErrorHandler(count_foreign_error);
  EXPECT_FALSE(IsWindow(gone));
  XMapWindow(obs.d, gone);
  XSync(obs.d, False);
  EXPECT_EQ(g_foreign_errors, 1);
}

TEST(User32X11, NoDisplayAnswersNeutrally) {
  qv::win::x11::ScopedDisplayName none("");
  // Without a display the answers are the ones callers already handle for a window that is not
  // there: 0, false or an empty title.
  EXPECT_EQ(FindWindowW(nullptr, to_wide("QV Parlivo").c_str()), 0u);
  EXPECT_EQ(GetForegroundWindow(), 0u);
  EXPECT_FALSE(IsWindow(0x200001));
  EXPECT_EQ(title_of(0x200001), "");
}

}  // namespace
