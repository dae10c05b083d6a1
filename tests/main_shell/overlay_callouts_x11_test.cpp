// The overlay host's callout menu with real Tk and the X11 hook library while a "game" holds
// the focus: a digit picks its callout on the overlay thread without reaching the game, and
// neither a shutdown nor a toggle leaves the menu's keys grabbed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/daemon.h"
#include "hud_panes/pane_fixture.h"
#include "main_shell/overlay_host_worker.h"
#include "platform/user32.h"
#include "support/fake_x11_client.h"
#include "support/hotkey_x11_keys.h"
#include "support/services.h"

#include <X11/keysym.h>

namespace qv::main_shell {
namespace {

using qv::test::eventually;

class OverlayMenuOverAGame : public testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("x11");
    qv::test::settle_after_probe();
    qv::test::FakeX11ClientOptions o;
    o.title = "QV overlay game";
    game_.emplace(o);
    ASSERT_TRUE(eventually([&] { return win::GetForegroundWindow() == game_->window(); }));
    keys_.emplace();
    worker_ = std::make_shared<OverlayHostWorker>(json{{"show_overlay", false}});
  }
  void TearDown() override {
    if (worker_) worker_->shutdown();
    use_.reset();
  }

  // Toggles the menu and waits until the toggle has run on the overlay thread.
  void toggle() {
    ASSERT_TRUE(worker_->open_callout_popup("R6", {{"Ash", "ash"}, {"Rush B", "rush b"}},
                                            [this](const std::string& label, const std::string& phrase) {
                                              std::lock_guard lock(mu_);
                                              chosen_.push_back(label + "|" + phrase + "|" + current_daemon_name());
                                            }));
    std::atomic<bool> done{false};
    worker_->_call([&done] { done = true; });
    ASSERT_TRUE(eventually([&] { return done.load(); }));
  }
  std::vector<std::string> chosen() {
    std::lock_guard lock(mu_);
    return chosen_;
  }
  size_t game_got(KeySym sym) {
    const std::string press = "KeyPress " + std::to_string(keys_->keycode(sym));
    const auto got = game_->input_events();
    return static_cast<size_t>(std::count(got.begin(), got.end(), press));
  }

  std::optional<win::ScopedKeyboardHookLibrary> use_{std::in_place, win::make_x11_keyboard_hook_library()};
  std::optional<qv::test::FakeX11Client> game_;
  std::optional<qv::test::PlayerKeyboard> keys_;
  std::shared_ptr<OverlayHostWorker> worker_;
  std::mutex mu_;
  std::vector<std::string> chosen_;
};

TEST_F(OverlayMenuOverAGame, ADigitPicksItsCalloutOnTheOverlayThread) {
  toggle();
  keys_->tap(XK_2);
  EXPECT_TRUE(eventually([&] { return chosen().size() == 1; }));
  EXPECT_EQ(chosen(), (std::vector<std::string>{"Rush B|rush b|qv-overlay-host"}));
  EXPECT_EQ(game_got(XK_2), 0u);
}

TEST_F(OverlayMenuOverAGame, AShutdownWithTheMenuOpenReleasesItsKeys) {
  toggle();
  worker_->shutdown();
  keys_->tap(XK_1);
  EXPECT_TRUE(eventually([&] { return game_got(XK_1) == 1; }));
  EXPECT_TRUE(chosen().empty());
}

TEST_F(OverlayMenuOverAGame, AToggleThatClosesTheMenuReleasesItsKeys) {
  toggle();
  toggle();
  keys_->tap(XK_1);
  EXPECT_TRUE(eventually([&] { return game_got(XK_1) == 1; }));
  EXPECT_TRUE(chosen().empty());
}

}  // namespace
}  // namespace qv::main_shell
