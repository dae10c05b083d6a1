// Overlay styles of the user32 stand-in on the test display, seen from another connection.
#include "platform/user32.h"

#include <gtest/gtest.h>

#include "support/services.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <optional>

namespace {

using namespace qv::win;

// Owns the test's X connection and the top-level windows made on it.
class StyleWindows : public testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("x11");
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after SetUp was skipped or failed, and then there is no connection to
    // close.
    if (!d_) return;
    for (Window w : made_) XDestroyWindow(d_, w);
    XCloseDisplay(d_);
  }

  Window make(Window parent = 0, bool map = true) {
    const Window w = XCreateSimpleWindow(d_, parent ? parent : DefaultRootWindow(d_), 10, 10, 100, 60, 0, 0, 0);
    if (map) XMapRaised(d_, w);
    // Requests on two connections have no fixed order between them; the sync makes the server
    // handle these before a user32 call asks about the window.
    XSync(d_, False);
    // Children are left out because they go with their parent; destroying one again would raise an
    // X error.
    if (!parent) made_.push_back(w);
    return w;
  }

  // Reads the first item of a CARDINAL property. A missing property leaves no items, which gives
  // nullopt and so differs from a stored 0.
  std::optional<unsigned long> cardinal(Window w, const char* name) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                       &data);
    std::optional<unsigned long> out;
    // Items of format 32 arrive as unsigned long, whatever its size. With 64-bit longs 0xDBDBDBDB
    // can come back as 0xFFFFFFFFDBDBDBDB, and the mask removes the upper half.
    if (data && n == 1) out = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;  // Xlib sign-extends
    if (data) XFree(data);
    return out;
  }

  bool has_state(Window w, const char* state) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &n,
                       &after, &data);
    bool found = false;
    const Atom wanted = XInternAtom(d_, state, False);
    // The property is a list of atoms, so the wanted one may stand at any place among the 64 read
    // at most.
    for (unsigned long i = 0; data && i < n; ++i) found = found || reinterpret_cast<Atom*>(data)[i] == wanted;
    if (data) XFree(data);
    return found;
  }

  // Counts the rectangles of the input region: 1 for a window whose input was never shaped, 0 when
  // the region is empty.
  int input_rectangles(Window w) {
    int count = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(d_, w, ShapeInput, &count, &ordering);
    if (r) XFree(r);
    return count;
  }

  Display* d_ = nullptr;
  std::vector<Window> made_;
};

TEST_F(StyleWindows, ParentIsTheWrapperAndZeroForTopLevels) {
  const Window outer = make();
  const Window inner = make(outer);
  EXPECT_EQ(GetParent(inner), outer);
  // In X the parent of a top-level window is the root, which must be reported as 0.
  EXPECT_EQ(GetParent(outer), 0u);
}

TEST_F(StyleWindows, ExStyleBitsBecomeShapeStatesAndOpacity) {
  const Window w = make();
  const LONG style = WS_EX_LAYERED | WS_EX_NOACTIVATE | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
  // The return value is the style before the call: 0 for a new window, and `style` at the second
  // call below.
  EXPECT_EQ(SetWindowLongW(w, GWL_EXSTYLE, style), 0);
  EXPECT_EQ(cardinal(w, "_QV_WIN32_EXSTYLE"), static_cast<unsigned long>(style));
  EXPECT_EQ(GetWindowLongW(w, GWL_EXSTYLE), style);
  EXPECT_EQ(input_rectangles(w), 0);  // clicks pass through
  EXPECT_TRUE(has_state(w, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(has_state(w, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(has_state(w, "_NET_WM_STATE_SKIP_PAGER"));

  // Taking two bits away must undo just their effects, so the topmost state is checked again as
  // well.
  EXPECT_EQ(SetWindowLongW(w, GWL_EXSTYLE, style & ~WS_EX_TRANSPARENT & ~WS_EX_TOOLWINDOW), style);
  EXPECT_EQ(input_rectangles(w), 1);  // the whole window takes input again
  EXPECT_FALSE(has_state(w, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(has_state(w, "_NET_WM_STATE_ABOVE"));

  EXPECT_TRUE(SetLayeredWindowAttributes(w, 0, 219, LWA_ALPHA));
  // The alpha byte is repeated over 32 bits: 219 is 0xDB, which gives 0xDBDBDBDB.
  EXPECT_EQ(cardinal(w, "_NET_WM_WINDOW_OPACITY"), 219ul * 0x01010101ul);

  // 0 is also a valid style, so only the last error shows that this index was refused.
  EXPECT_EQ(GetWindowLongW(w, -16), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(StyleWindows, TopmostReadsLostOnlyUnderAWindowWithoutIt) {
  const Window pane = make();
  SetWindowLongW(pane, GWL_EXSTYLE, WS_EX_TOPMOST);
  const Window other_pane = make();  // mapped above the first
  SetWindowLongW(other_pane, GWL_EXSTYLE, WS_EX_TOPMOST | WS_EX_LAYERED);
  // The second pane lies above this one but has the topmost bit itself, so it does not cost the
  // first its own.
  EXPECT_EQ(GetWindowLongW(pane, GWL_EXSTYLE), WS_EX_TOPMOST);

  const Window game = make();  // raised over both
  // The plain window on top hides just WS_EX_TOPMOST from the read-back; WS_EX_LAYERED stays on
  // the other pane.
  EXPECT_EQ(GetWindowLongW(pane, GWL_EXSTYLE), 0);
  EXPECT_EQ(GetWindowLongW(other_pane, GWL_EXSTYLE), WS_EX_LAYERED);

  // Put back on top: the read-back holds the bit again.
  EXPECT_TRUE(SetWindowPos(pane, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE));
  EXPECT_EQ(GetWindowLongW(pane, GWL_EXSTYLE), WS_EX_TOPMOST);
  XUnmapWindow(d_, game);  // an unmapped window above counts for nothing
  XSync(d_, False);
  // No call set this style again: the bit was only masked while the game window was mapped above.
  EXPECT_EQ(GetWindowLongW(other_pane, GWL_EXSTYLE), WS_EX_TOPMOST | WS_EX_LAYERED);
}

TEST_F(StyleWindows, ShowWindowFlagMapsAndGoneWindowsFail) {
  // Created unmapped, so that SWP_SHOWWINDOW alone accounts for the window being viewable
  // afterwards.
  const Window w = make(0, false);
  EXPECT_TRUE(SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW));
  XWindowAttributes a;
  XGetWindowAttributes(d_, w, &a);
  EXPECT_EQ(a.map_state, IsViewable);
  // The size passed was 0 x 0; SWP_NOSIZE keeps the 100.
  EXPECT_EQ(a.width, 100);

  const Window gone = make();
  XDestroyWindow(d_, gone);
  XSync(d_, False);
  // Already destroyed, so TearDown must not destroy it a second time; it is the last entry because
  // it was made last.
  made_.pop_back();
  EXPECT_EQ(GetParent(gone), 0u);
  EXPECT_EQ(SetWindowLongW(gone, GWL_EXSTYLE, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(SetLayeredWindowAttributes(gone, 0, 1, LWA_ALPHA));
  EXPECT_FALSE(SetWindowPos(gone, HWND_TOPMOST, 0, 0, 0, 0, 0));
}

}  // namespace
