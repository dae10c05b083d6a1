// The subtitle toast on the test display (1280x1024): its banner, click-through over a "game",
// and hiding without leftover timers.
#include "hud_panes/subtitle_toast.h"

#include <gtest/gtest.h>

#include "pane_fixture.h"
#include "support/fake_user32.h"
#include "support/fake_x11_client.h"
#include "support/services.h"
#include "support/tk_thread.h"

#include <chrono>
#include <memory>
#include <thread>

namespace {

namespace hp = qv::hud_panes;
using qv::test::eventually;
using qv::test::TkThread;
using qv::win::TkInterp;

// Owns a Tk thread and a toast living on it. The toast is built, used and destroyed inside sync(),
// so Tk is touched only from its own thread; the test thread sees copied results.
class ToastOnDisplay : public testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("x11");
    tk_ = std::make_unique<TkThread>();
    tk_->sync([this](TkInterp& in) {
      toast_ = std::make_unique<hp::GhostSubtitleToast>(hp::dark_root(in));
      return 0;
    });
  }
  void TearDown() override {
    // SetUp can leave before tk_ exists when the display service is missing, and TearDown still
    // runs.
    if (!tk_) return;
    // The toast goes first and on the Tk thread. Left to the member destructors, it would be
    // destroyed on the test thread.
    tk_->sync([this](TkInterp&) {
      toast_.reset();
      return 0;
    });
    tk_.reset();
  }

  // The window's real state as Tk reports it. It can differ from showing(), which asks the toast's
  // own record.
  std::string state() {
    return tk_->sync([this](TkInterp&) { return toast_->wm("state"); });
  }

  bool showing() {
    return tk_->sync([this](TkInterp&) { return toast_->is_showing(); });
  }

  std::unique_ptr<TkThread> tk_;
  std::unique_ptr<hp::GhostSubtitleToast> toast_;
};

TEST_F(ToastOnDisplay, OpensWithdrawnAndShowsA793PixelBannerAtTheTopCentre) {
  EXPECT_EQ(state(), "withdrawn");
  // Where the constructor placed it, seen by mapping it once.
  EXPECT_EQ(tk_->sync([this](TkInterp& in) {
    toast_->deiconify();
    in.call({"update", "idletasks"});
    const std::string g = toast_->wm("geometry");
    // Withdrawn again, so the "normal" state checked later comes from show_subtitle and not from
    // this probe.
    toast_->withdraw();
    return g;
  }),
            "640x66+320+32");

  tk_->sync([this](TkInterp&) {
    toast_->show_subtitle("[Ash]", "\xF0\x9F\x8E\xAF Ash", "Sola dikkat", 4500, 0.5);
    return 0;
  });
  EXPECT_EQ(state(), "normal");
  const auto [w, x, y, text, opacity] = tk_->sync([this](TkInterp& in) {
    in.call({"update", "idletasks"});
    return std::make_tuple(
        in.call_int({"winfo", "width", toast_->path()}), in.call_int({"winfo", "rootx", toast_->path()}),
        in.call_int({"winfo", "rooty", toast_->path()}), toast_->orig_lbl().text(), toast_->opacity());
  });
  // 793 is 62 % of 1280 rounded down, and the left edge is (1280 - 793) / 2, also rounded down,
  // 243.
  EXPECT_EQ(w, 793);
  EXPECT_EQ(x, 243);
  EXPECT_EQ(y, 32);
  EXPECT_EQ(text, "[Ash] \xF0\x9F\x8E\xAF Ash");
  EXPECT_DOUBLE_EQ(opacity, 0.5);
}

TEST_F(ToastOnDisplay, AClickOnTheBannerReachesTheGameBelow) {
  qv::test::FakeX11Client game(qv::test::fullscreen_game("QV toast game"));
  tk_->sync([this](TkInterp&) {
    toast_->show_subtitle("[T]", "first", "ilk altyaz\xC4\xB1");
    return 0;
  });
  // Aims at the banner's middle column, 243 + 396 = 639, and 30 pixels below its top, 62. The
  // game's window starts at 0,0, so it reports the same numbers as the screen.
  qv::test::Observer().click_at(243 + 396, 32 + 30);
  EXPECT_TRUE(eventually([&] { return !game.input_events().empty(); }));
  EXPECT_EQ(game.input_events().at(0), "ButtonPress 1 639 62");
}

TEST_F(ToastOnDisplay, HideNowLeavesNoTimerOfTheToast) {
  tk_->sync([this](TkInterp&) {
    toast_->show_synced_subtitle("[me]", "held", "tutuluyor");
    // Queued behind the held one, this subtitle gets no timer of its own, so two are pending and
    // not three.
    toast_->show_subtitle("[t]", "waiting", "bekliyor");
    return 0;
  });
  const size_t pending = tk_->sync([this](TkInterp& in) { return in.timers_of(toast_->path()); });
  EXPECT_EQ(pending, 2u);  // the display timer and the upkeep
  tk_->sync([this](TkInterp&) {
    toast_->hide_now();
    return 0;
  });
  EXPECT_EQ(tk_->sync([this](TkInterp& in) { return in.timers_of(toast_->path()); }), 0u);
  EXPECT_EQ(state(), "withdrawn");
  EXPECT_FALSE(tk_->sync([this](TkInterp&) { return toast_->topmost_job().has_value(); }));
}

TEST_F(ToastOnDisplay, OneUpkeepTimerWhileShownAndNoneOnceWithdrawnFromOutside) {
  const size_t after_two = tk_->sync([this](TkInterp& in) {
    toast_->_display_now("[a]", "one", "bir");
    // The second show has to replace the upkeep timer of the first; adding one per show would pile
    // them up.
    toast_->_display_now("[b]", "two", "iki");
    return in.timers_of(toast_->path());
  });
  EXPECT_EQ(after_two, 1u);  // the upkeep only: showing directly arms no display timer
  tk_->sync([this](TkInterp&) {
    toast_->withdraw();  // as the host does when the overlays are switched off
    return 0;
  });
  tk_->pump(1800);  // past the next upkeep tick, which finds the window hidden and stops
  EXPECT_EQ(tk_->sync([this](TkInterp& in) { return in.timers_of(toast_->path()); }), 0u);
  // Withdrawing the window directly bypasses the pacing, so the toast still counts as showing
  // although nothing is visible. The next display must map the window again regardless.
  EXPECT_TRUE(showing());
  EXPECT_EQ(state(), "withdrawn");
  tk_->sync([this](TkInterp&) {
    toast_->_display_now("[c]", "three", "\xC3\xBC\xC3\xA7");
    return 0;
  });
  EXPECT_EQ(state(), "normal");
}

TEST_F(ToastOnDisplay, ShowsAndHidesWhenUser32CannotBeReached) {
  qv::test::FakeUser32 unreachable;
  // Every user32 call now throws, so showing and hiding must work through Tk alone.
  unreachable.throw_on_any_call = true;
  qv::win::ScopedUser32Override use(unreachable);
  tk_->sync([this](TkInterp&) {
    toast_->show_subtitle("[t]", "o", "ceviri", 2000);
    return 0;
  });
  EXPECT_EQ(state(), "normal");
  EXPECT_TRUE(showing());
  // The request of 2000 ms is lengthened slightly to the reading time of six characters, 2130 ms;
  // the 5000 leaves room for a slow machine.
  EXPECT_TRUE(eventually([&] { return state() == "withdrawn"; }, 5000));
  EXPECT_FALSE(showing());
}

}  // namespace
