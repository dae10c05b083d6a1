// Loading the panes library is inert: no Tk window or interpreter comes with it.
#include <gtest/gtest.h>
#include <tk.h>

#include "hud_panes/hud_panes.h"

namespace {

TEST(HudPanesLibrary, LoadingMakesNoWindowAndTheWin32ValuesAreTheSdkOnes) {
  EXPECT_EQ(Tk_GetNumMainWindows(), 0);
  namespace hp = qv::hud_panes;
  EXPECT_EQ(hp::GWL_EXSTYLE, -20);
  EXPECT_EQ(hp::WS_EX_LAYERED | hp::WS_EX_NOACTIVATE | hp::WS_EX_TOPMOST | hp::WS_EX_TOOLWINDOW | hp::WS_EX_TRANSPARENT,
            134742184);
  EXPECT_EQ(hp::SWP_NOSIZE | hp::SWP_NOMOVE | hp::SWP_NOACTIVATE | hp::SWP_FRAMECHANGED | hp::SWP_SHOWWINDOW, 115u);
  EXPECT_EQ(hp::LWA_ALPHA, 2u);
  EXPECT_EQ(hp::GhostSubtitleToast::MIN_PACE_MS, 2200);
  EXPECT_EQ(hp::GhostSubtitleToast::QUEUED_ITEM_MAX_MS, 2800);
}

}  // namespace
