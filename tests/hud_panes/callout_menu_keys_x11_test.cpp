// The callout menu with the real X11 hook library while a "game" holds the focus: the player's
// keys (the server's own keyboard device) pick callouts without reaching the game, unhooked
// keys reach it, a key another client grabs still works unsuppressed, and a destroyed window
// leaves no grab behind.
#include <gtest/gtest.h>

#include "hud_panes/callout_menu.h"
#include "pane_fixture.h"
#include "support/fake_x11_client.h"
#include "support/hotkey_x11_keys.h"
#include "support/services.h"
#include "support/tk_thread.h"

#include <X11/keysym.h>

#include "platform/user32.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace hp = qv::hud_panes;
using qv::test::eventually;
using qv::test::PlayerKeyboard;
using qv::test::TkThread;
using qv::win::TkInterp;

// Fixture with three parties: a client window that holds the focus, a keyboard that types into the
// server, and a menu living on its own Tk thread. The test body runs on a fourth side, so it
// reaches the menu and the event list through `tk_->sync` and polls with `eventually` for whatever
// arrives asynchronously.
class MenuKeysOverAGame : public testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("x11");
    qv::test::settle_after_probe();
    qv::test::FakeX11ClientOptions o;
    o.title = "QV menu game";
    game_.emplace(o);
    // The game must hold the focus before any key is typed, or the presses meant for it would go
    // elsewhere.
    ASSERT_TRUE(eventually([&] { return qv::win::GetForegroundWindow() == game_->window(); }));
    keys_.emplace();
    tk_ = std::make_unique<TkThread>();
    // Remembered so that the select callback can compare the thread it runs on with this one.
    tk_thread_ = tk_->sync([](TkInterp&) { return std::this_thread::get_id(); });
  }
  void TearDown() override {
    // `tk_` is null when SetUp stopped early. Otherwise the menu goes first, on the thread that
    // made it, then that thread, and last the hook library the menu registered its keys with.
    if (tk_) {
      tk_->sync([this](TkInterp&) {
        menu_.reset();
        return 0;
      });
      tk_.reset();
    }
    use_.reset();
  }

  // Three callouts hook the digits 1 to 3 and Escape, which leaves 4 and 5 as free keys for the
  // tests. The final `update` lets Tk work off its pending events before a key is typed.
  void open() {
    tk_->sync([this](TkInterp& in) {
      menu_ = std::make_unique<hp::TacticalQuickMenuPopup>(
          hp::dark_root(in), "R6", std::vector<hp::CalloutPair>{{"Ash", "ash"}, {"Rush B", "rush b"}, {"Dur", "hold"}},
          [this](const std::string& label, const std::string& phrase) {
            events_.push_back("select " + label + " / " + phrase);
            // Once false it stays false, so a single call on the wrong thread is not hidden by
            // later good ones.
            on_tk_thread_ = on_tk_thread_ && std::this_thread::get_id() == tk_thread_;
          },
          [this] { events_.push_back("close"); });
      in.call({"update"});
      return 0;
    });
  }
  // Copies the list on the Tk thread, the one that appends to it, so no lock is needed.
  std::vector<std::string> events() {
    return tk_->sync([this](TkInterp&) { return events_; });
  }
  // Presses of `sym` that reached the game.
  size_t game_got(KeySym sym) {
    // The game logs key codes, not symbols, so the symbol is translated through the keyboard that
    // typed it.
    const std::string press = "KeyPress " + std::to_string(keys_->keycode(sym));
    const auto got = game_->input_events();
    return static_cast<size_t>(std::count(got.begin(), got.end(), press));
  }

  std::optional<qv::win::ScopedKeyboardHookLibrary> use_{std::in_place, qv::win::make_x11_keyboard_hook_library()};
  std::optional<qv::test::FakeX11Client> game_;
  std::optional<PlayerKeyboard> keys_;
  std::unique_ptr<TkThread> tk_;
  std::thread::id tk_thread_;
  std::unique_ptr<hp::TacticalQuickMenuPopup> menu_;
  std::vector<std::string> events_;  // Tk thread only
  bool on_tk_thread_ = true;
};

TEST_F(MenuKeysOverAGame, HookedDigitSelectsWithoutReachingTheGameAndAnUnhookedOneReachesIt) {
  open();
  keys_->tap(XK_5);
  EXPECT_TRUE(eventually([&] { return game_got(XK_5) == 1; }));
  keys_->tap(XK_2);
  // One selection makes two events, as the menu reports its closing before the choice.
  EXPECT_TRUE(eventually([&] { return events().size() == 2; }));
  EXPECT_EQ(events(), (std::vector<std::string>{"close", "select Rush B / rush b"}));
  EXPECT_TRUE(tk_->sync([this](TkInterp&) { return on_tk_thread_; }));
  // The grab is gone with the menu: the next "2" is the game's.
  keys_->tap(XK_2);
  // The count covers both taps of "2", so exactly 1 also shows that the first one was withheld
  // from the game.
  EXPECT_TRUE(eventually([&] { return game_got(XK_2) == 1; }));
}

TEST_F(MenuKeysOverAGame, EscapeClosesWithoutSelectionAndReachesNoOne) {
  open();
  keys_->tap(XK_Escape);
  EXPECT_TRUE(eventually([&] { return events().size() == 1; }));
  EXPECT_EQ(events(), (std::vector<std::string>{"close"}));
  keys_->tap(XK_4);  // the game is still listening
  ASSERT_TRUE(eventually([&] { return game_got(XK_4) == 1; }));
  // The "4" was typed after Escape and has already arrived, so a count of 0 means Escape was
  // withheld and not merely late.
  EXPECT_EQ(game_got(XK_Escape), 0u);
}

TEST_F(MenuKeysOverAGame, AKeyGrabbedElsewhereIsHookedPlainlyAndStillSelects) {
  {
    // Holds the key only while the menu opens, which makes the suppressing registration fail; the
    // grab is released before the key is typed.
    qv::test::KeyGrabber other(XK_2);
    open();
  }
  keys_->tap(XK_2);
  EXPECT_TRUE(eventually([&] { return events().size() == 2; }));
  EXPECT_EQ(events().back(), "select Rush B / rush b");
  // A plain hook observes the key without swallowing it, so the same press both selects and
  // reaches the game.
  EXPECT_TRUE(eventually([&] { return game_got(XK_2) == 1; }));
}

TEST_F(MenuKeysOverAGame, ADestroyedWindowLeavesTheKeysToTheGame) {
  open();
  tk_->sync([this](TkInterp&) {
    menu_->destroy();
    return 0;
  });
  keys_->tap(XK_1);
  keys_->tap(XK_Escape);
  EXPECT_TRUE(eventually([&] { return game_got(XK_1) == 1 && game_got(XK_Escape) == 1; }));
  // Gives a stray hand-over time to run, so the empty list below covers both the two presses and
  // the destruction itself.
  tk_->pump(100);
  EXPECT_TRUE(events().empty());
}

}  // namespace
