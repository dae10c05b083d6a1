// Moving the live chat panel by its header and resizing it by its grip with the player's mouse
// (XTest), on the test display (1280x1024): where the panel goes, what each release reports, and
// the hand-back of the foreground to the remembered game.
#include <gtest/gtest.h>

#include "hud_panes/live_chat_overlay.h"
#include "pane_fixture.h"
#include "support/fake_user32.h"
#include "support/services.h"
#include "support/tk_thread.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

namespace hp = qv::hud_panes;
using qv::json;
using qv::test::eventually;
using qv::test::Observer;
using qv::test::TkThread;
using qv::win::TkInterp;

constexpr qv::win::HWND kGame = 4242;
using Report = std::array<int, 4>;

class PanelDrag : public testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("x11");
    user32_.foreground = kGame;
    user32_.windows[kGame] = {};
    use_.emplace(user32_);
    tk_ = std::make_unique<TkThread>();
    tk_->sync([this](TkInterp& in) {
      panel_ = std::make_unique<hp::LiveChatOverlay>(hp::dark_root(in), std::make_shared<const json>(json::object()),
                                                     [this](int x, int y, int w, int h) {
                                                       reports_.push_back({x, y, w, h});
                                                       if (raise_once_) {
                                                         raise_once_ = false;
                                                         throw std::runtime_error("settings not writable");
                                                       }
                                                     });
      panel_->raise();
      in.call({"update"});
      panel_->_enforce_win32_topmost(false);  // remembers the game
      return 0;
    });
  }
  void TearDown() override {
    if (!tk_) return;
    tk_->sync([this](TkInterp&) {
      panel_.reset();
      return 0;
    });
    tk_.reset();
  }

  std::pair<int, int> root_of(const std::string& widget) {
    return tk_->sync([widget](TkInterp& in) {
      return std::make_pair(static_cast<int>(in.call_int({"winfo", "rootx", widget})),
                            static_cast<int>(in.call_int({"winfo", "rooty", widget})));
    });
  }
  std::string geometry() {
    return tk_->sync([this](TkInterp& in) {
      in.call({"update", "idletasks"});
      return panel_->wm("geometry");
    });
  }
  std::vector<Report> reports() {
    return tk_->sync([this](TkInterp&) { return reports_; });
  }
  int refocus_calls() {
    const auto calls = user32_.calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), "SetForegroundWindow(4242)"));
  }

  // The player's button: pressed at (x, y), through each step (x + dx, y + dy), released there.
  void drag(int x, int y, const std::vector<std::pair<int, int>>& steps, const std::vector<std::string>& expect = {}) {
    XTestFakeMotionEvent(obs_.d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(obs_.d, 1, True, CurrentTime);
    XSync(obs_.d, False);
    for (size_t i = 0; i < steps.size(); ++i) {
      XTestFakeMotionEvent(obs_.d, -1, x + steps[i].first, y + steps[i].second, CurrentTime);
      XSync(obs_.d, False);
      if (i < expect.size()) {
        EXPECT_TRUE(eventually([&] { return geometry() == expect[i]; })) << geometry();
      }
    }
    XTestFakeButtonEvent(obs_.d, 1, False, CurrentTime);
    XSync(obs_.d, False);
  }
  bool reported(size_t n) {
    return eventually([&] { return reports().size() == n; });
  }

  qv::test::FakeUser32 user32_;
  std::optional<qv::win::ScopedUser32Override> use_;
  Observer obs_;
  std::unique_ptr<TkThread> tk_;
  std::unique_ptr<hp::LiveChatOverlay> panel_;
  std::vector<Report> reports_;  // Tk thread only
  bool raise_once_ = false;
};

TEST_F(PanelDrag, HeaderAndTitleMoveThePanelAndEachReleaseReportsOnceAndRefocuses) {
  const auto [tx, ty] = root_of(panel_->title_lbl().path());
  drag(tx + 5, ty + 5, {{30, 10}, {100, 50}}, {"420x260+50+210", "420x260+120+250"});
  ASSERT_TRUE(reported(1));
  EXPECT_EQ(reports().at(0), (Report{120, 250, 420, 260}));
  EXPECT_TRUE(eventually([&] { return refocus_calls() == 1; }));

  // Pressed deep in the header and dragged to the screen's corner: the panel goes past the left
  // and top edges, and the minus sign follows the plus sign.
  const auto [hx, hy] = root_of(panel_->header().path());
  drag(hx + 200, hy + 3, {{-304, -255}}, {"420x260+-184+-5"});
  ASSERT_TRUE(reported(2));
  EXPECT_EQ(reports().at(1), (Report{-184, -5, 420, 260}));

  // A click without motion still reports the unchanged geometry and refocuses.
  drag(hx - 304 + 200, hy - 255 + 3, {});
  ASSERT_TRUE(reported(3));
  EXPECT_EQ(reports().at(2), (Report{-184, -5, 420, 260}));
  EXPECT_TRUE(eventually([&] { return refocus_calls() == 3; }));
}

TEST_F(PanelDrag, GripResizesFromThePressWithTheMinimumAndKeepsThePosition) {
  const auto [gx, gy] = root_of(panel_->resize_grip().path());
  drag(gx + 4, gy + 4, {{-200, 0}, {-150, -200}, {-100, 0}, {60, 40}},
       {"280x260+20+200", "280x150+20+200", "320x260+20+200", "480x300+20+200"});
  ASSERT_TRUE(reported(1));
  EXPECT_EQ(reports().at(0), (Report{20, 200, 480, 300}));

  // Other widgets carry no gesture: a drag from the text box or the clear button changes nothing.
  const auto [bx, by] = root_of(panel_->textbox().path());
  drag(bx + 40, by + 40, {{100, 100}});
  tk_->pump(200);
  EXPECT_EQ(geometry(), "480x300+20+200");
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(PanelDrag, ARaisingCallbackSkipsTheRefocusAndTheNextGestureWorks) {
  tk_->sync([this](TkInterp& in) {
    raise_once_ = true;
    in.set_background_error_handler([](const std::string&) {});
    return 0;
  });
  const auto [hx, hy] = root_of(panel_->header().path());
  drag(hx + 20, hy + 3, {{10, 10}}, {"420x260+30+210"});
  ASSERT_TRUE(reported(1));
  tk_->pump(100);
  EXPECT_EQ(refocus_calls(), 0);
  drag(hx + 30, hy + 13, {{10, 10}}, {"420x260+40+220"});
  ASSERT_TRUE(reported(2));
  EXPECT_EQ(reports().at(1), (Report{40, 220, 420, 260}));
  EXPECT_TRUE(eventually([&] { return refocus_calls() == 1; }));
}

TEST_F(PanelDrag, LockedPanelLetsThePressPassAndNothingMoves) {
  use_.reset();  // the real window layer makes the panel click-through
  tk_->sync([this](TkInterp&) { return panel_->set_click_through(true); });
  const auto [hx, hy] = root_of(panel_->header().path());
  drag(hx + 20, hy + 3, {{100, 50}});
  tk_->pump(300);
  EXPECT_EQ(geometry(), "420x260+20+200");
  EXPECT_TRUE(reports().empty());
}

}  // namespace
