// The region picker under a window manager (openbox): the window is made full screen by the
// manager, and a drag still gives screen coordinates.
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

#include <cstdlib>

#include "region_picker_x11.h"
#include "support/managed_display.h"
#include "support/services.h"

TEST(RegionPickerX11wm, FullScreenWindowTakesTheDrag) {
  QV_REQUIRE_SERVICE("x11wm");
  // A managed display of its own (other programs move the focus on the shared one); the picker
  // opens its window on $DISPLAY, so this program points it there before any thread starts.
  qv::test::ManagedDisplay server;
  ::setenv("DISPLAY", server.name().c_str(), 1);
  qv::test::Pointer p;
  const auto got = qv::test::pick_with(1, [&](int) {
    // The manager may still be settling the full-screen frame on a loaded machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    p.drag(120, 140, 420, 300);
  });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (qv::sound_core::ScreenRegion{120, 140, 300, 160}));
}
