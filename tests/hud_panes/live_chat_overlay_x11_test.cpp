// The live chat panel on the test display (1280x1024): its layout and look, messages, the
// click-through lock over a "game", the topmost upkeep, and construction from the settings.
#include "hud_panes/live_chat_overlay.h"

#include <gtest/gtest.h>

#include "pane_fixture.h"
#include "support/fake_user32.h"
#include "support/fake_x11_client.h"
#include "support/services.h"
#include "support/tk_thread.h"

#include <memory>
#include <tuple>

#include "hud_panes/subtitle_toast.h"

namespace {

namespace hp = qv::hud_panes;
using qv::json;
using qv::test::eventually;
using qv::test::Observer;
using qv::test::TkThread;
using qv::win::TkInterp;

// A std::string, so that the expected texts below can be built from it with +.
const std::string kIntro = hp::LIVE_CHAT_INTRO;

// Keeps the panel on a Tk thread of its own. A test calls open() first, then reaches the widgets
// through on_tk(), while an Observer looks at the same windows from the X server's side.
class PanelOnDisplay : public testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("x11");
    tk_ = std::make_unique<TkThread>();
  }
  void TearDown() override {
    // tk_ is still null when SetUp ended before creating it.
    if (!tk_) return;
    // The panel's widgets belong to the interpreter on the Tk thread, so the panel is destroyed
    // there, before the thread itself goes.
    tk_->sync([this](TkInterp&) {
      panel_.reset();
      return 0;
    });
    tk_.reset();
  }

  void open(json config) {
    tk_->sync([this, config](TkInterp& in) {
      panel_ = std::make_unique<hp::LiveChatOverlay>(hp::dark_root(in), std::make_shared<const json>(config));
      // Runs the pending layout and map events, so that sizes and positions read afterwards are
      // the real ones, not Tk's initial 1x1.
      in.call({"update"});
      return 0;
    });
  }

  // Runs fn on the Tk thread with the interpreter and the panel, and hands its result back. The
  // return type is deduced as a plain value, so a widget's text arrives as a copy even if its
  // getter returns a reference. Needs open() before it, as it dereferences panel_.
  template <class F>
  auto on_tk(F&& fn) {
    return tk_->sync([this, f = std::forward<F>(fn)](TkInterp& in) mutable { return f(in, *panel_); });
  }

  // Tk on X11 puts a toplevel inside a wrapper window. The opacity and style properties and the
  // stacking order are looked up on that parent, not on winfo_id() itself.
  qv::win::HWND wrapper() {
    return on_tk([](TkInterp&, hp::LiveChatOverlay& p) { return Observer().parent_of(p.winfo_id()); });
  }

  std::unique_ptr<TkThread> tk_;
  std::unique_ptr<hp::LiveChatOverlay> panel_;
};

TEST_F(PanelOnDisplay, WithoutSettingsOpensWithItsOwnFallbacksAndLooksAsDrawn) {
  open(json::object());
  const auto [geometry, header, button] = on_tk([](TkInterp& in, hp::LiveChatOverlay& p) {
    // Size and place as WxH+X+Y, with the place relative to the parent widget: the header's
    // 412x28+4+4 is the 420 wide panel less a margin of 4 on either side.
    auto box = [&](const std::string& w) {
      return std::to_string(in.call_int({"winfo", "width", w})) + "x" +
             std::to_string(in.call_int({"winfo", "height", w})) + "+" +
             std::to_string(in.call_int({"winfo", "x", w})) + "+" + std::to_string(in.call_int({"winfo", "y", w}));
    };
    return std::make_tuple(p.wm("geometry"), box(p.header().path()), box(p.clear_btn().path()));
  });
  EXPECT_EQ(geometry, "420x260+20+200");
  EXPECT_EQ(header, "412x28+4+4");
  // Only the size is pinned, not the button's place in the header.
  EXPECT_EQ(button.substr(0, 5), "52x20");
  EXPECT_DOUBLE_EQ(panel_->opacity(), 0.86);

  Observer obs;
  EXPECT_EQ(obs.pixel_at(20 + 1, 200 + 1), "#0f141c");           // the window colour in the margin
  EXPECT_EQ(obs.pixel_at(20 + 4 + 20, 200 + 4 + 2), "#1d2737");  // the header's body

  // The first upkeep run (200 ms after construction) styles the wrapper with the panel's alpha.
  const Window w = wrapper();
  // An opacity of 0.86 is 219 of 255, and the multiplication repeats that byte over all 32 bits of
  // the property: 0xdbdbdbdb. The wait is needed because the timer run sets it, not the
  // constructor.
  EXPECT_TRUE(eventually([&] { return obs.cardinal(w, "_NET_WM_WINDOW_OPACITY") == 219ul * 0x01010101ul; }));
  EXPECT_TRUE(obs.cardinal(w, "_QV_WIN32_EXSTYLE").has_value());
}

// A block is a newline, the tag, a space, the original, then the arrow line with the translation.
// With tag and original empty, the newline and the space still stand, hence "\n \n" before the
// arrow.
TEST_F(PanelOnDisplay, MessagesAppendBlocksAndClearRemovesTheIntroToo) {
  open(json::object());
  const std::string text = on_tk([](TkInterp&, hp::LiveChatOverlay& p) {
    p.add_message("TEST", "Overlay ba\xC4\x9Fl\xC4\xB1nt\xC4\xB1 testi", "Oyun \xC3\xBCst\xC3\xBC sabit panel aktif!");
    return p.textbox().content();
  });
  EXPECT_EQ(text, kIntro +
                      "\n\nTEST Overlay ba\xC4\x9Fl\xC4\xB1nt\xC4\xB1 testi\n   \xE2\x9E\x94 Oyun \xC3\xBCst\xC3\xBC "
                      "sabit panel aktif!\n");
  const auto [after_clear, state, status] = on_tk([](TkInterp& in, hp::LiveChatOverlay& p) {
    // Set before the clearing to show that clear_messages() empties the text box but leaves the
    // status line alone.
    p.set_status("Bilgi: ba\xC4\x9Fland\xC4\xB1");
    p.clear_messages();
    p.add_message("", "", "\xF0\x9F\x8E\xAF");
    return std::make_tuple(p.textbox().content(), in.call({p.textbox().text_path(), "cget", "-state"}),
                           p.status_lbl().text());
  });
  EXPECT_EQ(after_clear, "\n \n   \xE2\x9E\x94 \xF0\x9F\x8E\xAF\n");
  // The box is read-only for the user. A disabled Tk text ignores inserts from code too, so it has
  // to be enabled for each change and disabled again afterwards.
  EXPECT_EQ(state, "disabled");
  EXPECT_EQ(status, "Bilgi: ba\xC4\x9Fland\xC4\xB1");
}

TEST_F(PanelOnDisplay, SettingsValuesGoInAsTheRecordHoldsThem) {
  // The constructor takes 100x50 as it stands, although it is below the 280x150 minimum, and reads
  // the opacity from a text.
  open(json{{"overlay_x", 60}, {"overlay_y", 60}, {"overlay_w", 100}, {"overlay_h", 50}, {"overlay_opacity", "0.5"}});
  EXPECT_EQ(on_tk([](TkInterp&, hp::LiveChatOverlay& p) { return p.wm("geometry"); }), "100x50+60+60");
  EXPECT_DOUBLE_EQ(panel_->opacity(), 0.5);
  // The geometry operation converts and enforces the minimum size.
  EXPECT_EQ(on_tk([](TkInterp& in, hp::LiveChatOverlay& p) {
              // The size 100x100 grows to 280x150 and the opacity 1.7 is capped at 1. The negative
              // x is kept and shows up as "+-50" in Tk's notation.
              p.apply_geometry_and_opacity(-50, 20, 100, 100, 1.7);
              in.call({"update", "idletasks"});
              return p.wm("geometry") + " " + std::to_string(p.opacity());
            }),
            "280x150+-50+20 1.000000");

  // A width stored as a floating-point number is refused even when it is whole, and so is an
  // opacity text that is no number. The exception has to travel from the Tk thread through sync()
  // to be seen here.
  for (const json& bad : {json{{"overlay_w", 520.0}}, json{{"overlay_opacity", "abc"}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_ANY_THROW(tk_->sync([bad](TkInterp& in) {
      hp::LiveChatOverlay p(hp::dark_root(in), std::make_shared<const json>(bad));
      return 0;
    }));
  }
}

TEST_F(PanelOnDisplay, LockSendsHeaderClicksToTheGameAndUnlockTakesThemBack) {
  qv::test::FakeX11Client game(qv::test::fullscreen_game("QV panel game"));
  open(json::object());
  on_tk([](TkInterp&, hp::LiveChatOverlay& p) {
    // The game covers the whole screen, so the panel must be above it for the clicks to mean
    // anything.
    p.raise();
    return 0;
  });
  Observer obs;
  // The point (54, 214): inside the header, which starts at (24, 204) on the screen.
  const int header_x = 20 + 4 + 30, header_y = 200 + 4 + 10;

  EXPECT_TRUE(on_tk([](TkInterp&, hp::LiveChatOverlay& p) { return p.set_click_through(true); }));
  EXPECT_EQ(on_tk([](TkInterp&, hp::LiveChatOverlay& p) { return p.title_lbl().text(); }), hp::LIVE_CHAT_TITLE_LOCKED);
  obs.click_at(header_x, header_y);
  EXPECT_TRUE(eventually([&] { return game.input_events().size() == 1; }));
  // The game's own coordinates equal the screen's, because its window is full screen.
  EXPECT_EQ(game.input_events().at(0), "ButtonPress 1 " + std::to_string(header_x) + " " + std::to_string(header_y));

  // Returns the new lock state, so false means unlocked.
  EXPECT_FALSE(on_tk([](TkInterp&, hp::LiveChatOverlay& p) { return p.toggle_click_through(); }));
  EXPECT_EQ(on_tk([](TkInterp&, hp::LiveChatOverlay& p) { return p.title_lbl().text(); }),
            hp::LIVE_CHAT_TITLE_UNLOCKED);
  obs.click_at(header_x, header_y);
  obs.click_at(20 + 300, 200 + 150);  // the text box
  // Leaves time for a wrongly passed click to arrive; without it the unchanged count below would
  // prove little.
  tk_->pump(300);
  EXPECT_EQ(game.input_events().size(), 1u);

  // Unlocked, the clear button is the panel's: a click on it empties the text box.
  const auto [bx, by] = on_tk([](TkInterp& in, hp::LiveChatOverlay& p) {
    return std::make_pair(in.call_int({"winfo", "rootx", p.clear_btn().path()}),
                          in.call_int({"winfo", "rooty", p.clear_btn().path()}));
  });
  // The middle of the 52x20 button.
  obs.click_at(static_cast<int>(bx) + 26, static_cast<int>(by) + 10);
  EXPECT_TRUE(eventually(
      [&] { return on_tk([](TkInterp&, hp::LiveChatOverlay& p) { return p.textbox().content(); }).empty(); }));
  EXPECT_EQ(game.input_events().size(), 1u);
}

TEST_F(PanelOnDisplay, AGameRaisedOverThePanelIsBelowItAgainWithinAnUpkeepRun) {
  open(json::object());
  Observer obs;
  const Window w = wrapper();
  // Waits until the first upkeep run has styled the panel, so that the restacking seen below is
  // the work of a later one.
  ASSERT_TRUE(eventually([&] { return obs.cardinal(w, "_QV_WIN32_EXSTYLE").has_value(); }));
  qv::test::FakeX11ClientOptions o;
  o.title = "QV raised game";
  o.take_focus = false;
  qv::test::FakeX11Client game(o);  // mapped last: above the panel
  XRaiseWindow(obs.d, game.window());
  XSync(obs.d, False);
  // A higher index is nearer the top. The game has to be above the panel here, or the final check
  // would pass without any upkeep.
  ASSERT_LT(obs.stack_index(w), obs.stack_index(game.window()));
  EXPECT_TRUE(eventually([&] { return obs.stack_index(w) > obs.stack_index(game.window()); }, 3000));
}

TEST_F(PanelOnDisplay, VisibilityTogglesAndAnUnreachableUser32ChangesNothingAbove) {
  open(json::object());
  // Returns the new visibility: the panel starts shown, so the first call hides it.
  EXPECT_FALSE(on_tk([](TkInterp&, hp::LiveChatOverlay& p) { return p.toggle_visibility(); }));
  EXPECT_FALSE(on_tk([](TkInterp&, hp::LiveChatOverlay& p) { return p.viewable(); }));
  EXPECT_TRUE(on_tk([](TkInterp&, hp::LiveChatOverlay& p) { return p.toggle_visibility(); }));

  qv::test::FakeUser32 unreachable;
  unreachable.throw_on_any_call = true;
  // Declared after the fake, so the override ends before the fake is destroyed; the panel lives on
  // until TearDown.
  qv::win::ScopedUser32Override use(unreachable);
  const auto [shown, text, locked] = on_tk([](TkInterp& in, hp::LiveChatOverlay& p) {
    // With each window-system call throwing, the message must still be added, the lock still be
    // reported as on, and hiding and showing still work through Tk.
    p.add_message("[A]", "o", "t");
    p._enforce_win32_topmost(false);
    const bool locked_now = p.set_click_through(true);
    p.withdraw();
    p.deiconify();
    in.call({"update"});
    return std::make_tuple(p.viewable(), p.textbox().content(), locked_now);
  });
  EXPECT_TRUE(shown);
  EXPECT_NE(text.find("[A] o\n   \xE2\x9E\x94 t"), std::string::npos);
  EXPECT_TRUE(locked);
}

TEST_F(PanelOnDisplay, UpkeepRemembersOnlyOtherForegroundWindowsAndSkipsAHiddenPanel) {
  open(json::object());
  qv::test::FakeUser32 fake;
  qv::win::ScopedUser32Override use(fake);
  // Each step runs whole on the Tk thread, so no upkeep timer run comes in between.
  auto step = [&](auto&& body) {
    // Clears the record, runs the body, then returns the calls it made and the window remembered
    // afterwards. Capturing by reference works because sync() waits for the result.
    return on_tk([&](TkInterp& in, hp::LiveChatOverlay& p) {
      fake.clear_calls();
      body(in, p);
      return std::make_pair(fake.calls(), p.last_external_hwnd());
    });
  };
  const qv::win::HWND own = on_tk([](TkInterp&, hp::LiveChatOverlay& p) { return p.winfo_id(); });
  const std::string own_text = std::to_string(own);
  constexpr qv::win::HWND kGame = 4242, kMainWindow = 4343;
  // Foreground seen by a forced run -> what the panel remembers afterwards.
  const std::vector<std::pair<qv::win::HWND, qv::win::HWND>> runs = {
      {0, 0}, {kGame, kGame}, {own, kGame}, {0, kGame}, {kMainWindow, kMainWindow}};
  // The runs build on each other: the panel's own window and 0 (no foreground) leave kGame
  // remembered, and only another window, kMainWindow, replaces it.
  for (const auto& [foreground, remembered] : runs) {
    // The copy fg is there because a lambda cannot capture a structured binding directly in C++17.
    const auto [calls, now] = step([&, fg = foreground](TkInterp&, hp::LiveChatOverlay& p) {
      fake.foreground = fg;
      p._enforce_win32_topmost(false);
    });
    EXPECT_EQ(now, remembered) << foreground;
    // The run ends by putting the panel topmost (-1). The flags 115 are no size, no move, no
    // activate, frame changed and show window: 1 + 2 + 16 + 32 + 64.
    EXPECT_EQ(calls.back(), "SetWindowPos(" + own_text + ",-1,0,0,0,0,115)");
  }
  // The remembered window has closed: no foreground change is asked for; once it exists, it is.
  EXPECT_EQ(step([](TkInterp&, hp::LiveChatOverlay& p) { p.clear_messages(); }).first,
            (std::vector<std::string>{"IsWindow(4343)"}));
  const auto refocus = step([&](TkInterp&, hp::LiveChatOverlay& p) {
    // An entry in the fake's windows makes IsWindow succeed for that handle.
    fake.windows[kMainWindow] = {};
    p.clear_messages();
  });
  EXPECT_EQ(refocus.first, (std::vector<std::string>{"IsWindow(4343)", "SetForegroundWindow(4343)"}));

  // Hidden: a run makes no window-system call; a lock change styles without showing.
  EXPECT_TRUE(step([](TkInterp& in, hp::LiveChatOverlay& p) {
                p.withdraw();
                in.call({"update"});
                p._enforce_win32_topmost(false);
              }).first.empty());
  const auto lock = step([](TkInterp&, hp::LiveChatOverlay& p) { EXPECT_TRUE(p.set_click_through(true)); });
  EXPECT_EQ(lock.first.front(), "GetParent(" + own_text + ")");
  // 51 is 115 without the 64 for show window; with that flag, locking would bring a hidden panel
  // back.
  EXPECT_EQ(lock.first.back(), "SetWindowPos(" + own_text + ",-1,0,0,0,0,51)");
  EXPECT_FALSE(on_tk([](TkInterp&, hp::LiveChatOverlay& p) { return p.viewable(); }));
}

TEST_F(PanelOnDisplay, PanelAndToastUpTenSecondsRewriteNoStyle) {
  open(json::object());
  // Declared empty out here, so that the toast can be both created and destroyed on the Tk thread.
  auto toast = std::shared_ptr<hp::GhostSubtitleToast>();
  tk_->sync([&](TkInterp& in) {
    toast = std::make_shared<hp::GhostSubtitleToast>(hp::dark_root(in));
    toast->show_synced_subtitle("[T]", "held", "tutuluyor");
    panel_->_enforce_win32_topmost(true);  // the host's start-up run: a second upkeep chain
    return 0;
  });
  Observer obs;
  const Window panel_w = wrapper();
  const Window toast_w = tk_->sync([&](TkInterp&) { return obs.parent_of(toast->winfo_id()); });
  ASSERT_TRUE(eventually([&] { return obs.cardinal(panel_w, "_QV_WIN32_EXSTYLE").has_value(); }));
  tk_->pump(500);
  // Asks for property events only now, after the first styling has settled, so that those initial
  // writes are not counted.
  XSelectInput(obs.d, panel_w, PropertyChangeMask);
  XSelectInput(obs.d, toast_w, PropertyChangeMask);
  XSync(obs.d, False);
  const Atom style = XInternAtom(obs.d, "_QV_WIN32_EXSTYLE", False);
  // Only the test thread sleeps; the Tk thread goes on running the upkeep timers.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  int rewrites = 0;
  while (XPending(obs.d)) {
    XEvent ev;
    XNextEvent(obs.d, &ev);
    // The server reports a property write even when the value stays the same, so a needless
    // rewrite is counted too. Other properties may change freely.
    if (ev.type == PropertyNotify && ev.xproperty.atom == style) ++rewrites;
  }
  EXPECT_EQ(rewrites, 0);
  // Must come before TearDown, which ends the Tk thread the toast's widgets live on.
  tk_->sync([&](TkInterp&) {
    toast.reset();
    return 0;
  });
}

}  // namespace
