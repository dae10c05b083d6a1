// The region picker on the test display: the player's pointer drags (XTest core pointer), the
// player's keyboard cancels, and the picker's full-screen window is gone when the call returns.
#include <gtest/gtest.h>

#include "region_picker_x11.h"
#include "support/services.h"

namespace sc = qv::sound_core;


TEST(RegionPickerX11, DragEitherWayGivesTheRectangle) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  qv::test::Pointer p;
  // Twice on one thread: each call makes and deletes its own interpreter.
  const auto got = qv::test::pick_with(2, [&](int i) {
    if (i == 0) p.drag(100, 100, 300, 250);
    if (i == 1) p.drag(300, 250, 100, 100);
  });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (sc::ScreenRegion{100, 100, 200, 150}));
  EXPECT_EQ(got[1], (sc::ScreenRegion{100, 100, 200, 150}));
}

TEST(RegionPickerX11, SmallestRectangleAndTooSmallOnes) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  qv::test::Pointer p;
  const auto got = qv::test::pick_with(3, [&](int i) {
    if (i == 0) p.drag(10, 20, 34, 36);  // 24 x 16
    if (i == 1) p.drag(10, 20, 33, 36);  // 23 x 16
    if (i == 2) p.drag(10, 20, 34, 35);  // 24 x 15
  });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (sc::ScreenRegion{10, 20, 24, 16}));
  EXPECT_EQ(got[1], std::nullopt);
  EXPECT_EQ(got[2], std::nullopt);
}

TEST(RegionPickerX11, EscapeBeforeOrDuringADragCancels) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  qv::test::Pointer p;
  qv::test::PlayerKeyboard keys;
  const auto got = qv::test::pick_with(2, [&](int i) {
    if (i == 0) {
      p.move(50, 50);
      keys.tap(XK_Escape);
    } else {
      p.move(50, 50);
      p.button(true);
      p.move(400, 300);
      keys.tap(XK_Escape);
      p.button(false);
    }
  });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::nullopt);
  EXPECT_EQ(got[1], std::nullopt);
}

// The test display has no compositor: the picker shows the screen as it was, dimmed, under the
// selection, instead of an opaque layer.
TEST(RegionPickerX11, WithoutACompositorTheScreenShowsDimmedUnderThePicker) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  Display* d = qv::test::open_display();
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = 0xff8000;
  const Window game = XCreateWindow(d, DefaultRootWindow(d), 600, 600, 100, 100, 0, CopyFromParent, InputOutput,
                                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapWindow(d, game);
  XLowerWindow(d, game);
  XSync(d, False);
  const auto pixel = [d](int x, int y) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long p = img ? XGetPixel(img, 0, 0) & 0xffffff : 0x1000000;
    if (img) XDestroyImage(img);
    return p;
  };
  ASSERT_TRUE(qv::test::wait_until([&] { return pixel(650, 650) == 0xff8000; }, 5.0));
  qv::test::PlayerKeyboard keys;
  unsigned long under = 0;
  qv::test::pick_with(1, [&](int) {
    // The canvas draws its items once idle after the map.
    qv::test::wait_until([&] { return (under = pixel(650, 650)) == 0xb35b07u; }, 5.0);
    keys.tap(XK_Escape);
  });
  // 70 % of the screen and 30 % of the layer's #020617.
  EXPECT_EQ(under, 0xb35b07u) << std::hex << under;
  XDestroyWindow(d, game);
  XCloseDisplay(d);
}
