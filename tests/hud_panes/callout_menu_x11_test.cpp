// The callout menu over a fake hook library, on the test display: its window, the keys it hooks
// and how, presses handed over from another thread, closing once, and what happens to the hooks
// when the window goes or construction fails.
#include <gtest/gtest.h>

#include "hud_panes/callout_menu.h"
#include "support/fake_keyboard.h"
#include "support/services.h"
#include "support/tk_thread.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pane_fixture.h"

namespace {

namespace hp = qv::hud_panes;
using qv::test::eventually;
using qv::test::FakeKeyboardHookLibrary;
using qv::test::TkThread;
using qv::win::TkInterp;

// Numbers start at 1 to match the digit keys, so key 2 belongs to "etiket 2" and "phrase 2".
std::vector<hp::CalloutPair> callouts(int n) {
  std::vector<hp::CalloutPair> out;
  for (int i = 1; i <= n; ++i) out.push_back({"etiket " + std::to_string(i), "phrase " + std::to_string(i)});
  return out;
}

// "press 1" ... with "!" for a suppressing registration.
std::vector<std::string> hooked(const FakeKeyboardHookLibrary& fake) {
  std::vector<std::string> out;
  for (const auto& r : fake.registrations()) out.push_back(r.name + (r.suppress ? "!" : ""));
  return out;
}

// Fixture that puts a fake hook library in place of the real one. Tests fire presses on the fake,
// the menu hands them to the Tk thread, and its callbacks append to `events_` there. The test side
// therefore reads results through `sync`, waiting with `eventually` or `pump` until the hand-over
// has run.
class MenuOnFakeHooks : public testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("x11");
    tk_ = std::make_unique<TkThread>();
    tk_thread_ = tk_->sync([](TkInterp&) { return std::this_thread::get_id(); });
  }
  void TearDown() override {
    // SetUp may have stopped before the Tk thread existed, and then there is no menu to take down
    // either.
    if (!tk_) return;
    tk_->sync([this](TkInterp&) {
      // The menu owns Tk objects, so it is destroyed on the Tk thread and before that thread ends.
      menu_.reset();
      return 0;
    });
    tk_.reset();
  }

  void open(std::vector<hp::CalloutPair> list, std::string app_lang = "tr") {
    tk_->sync([this, list, app_lang](TkInterp& in) {
      // The new menu is built before the assignment destroys the previous one, so a test that
      // opens several must have closed the earlier menu first, or the hooks of both would be
      // registered at once.
      menu_ = std::make_unique<hp::TacticalQuickMenuPopup>(
          hp::dark_root(in), "Rainbow Six", list,
          [this](const std::string& label, const std::string& phrase) {
            events_.push_back("select " + label + " / " + phrase);
            on_tk_thread_ = on_tk_thread_ && std::this_thread::get_id() == tk_thread_;
            // Thrown after the event is recorded, so a test sees both the selection and the error
            // that follows it.
            if (select_throws_) throw std::runtime_error("send failed");
          },
          [this] {
            events_.push_back("close");
            on_tk_thread_ = on_tk_thread_ && std::this_thread::get_id() == tk_thread_;
          },
          app_lang);
      // Kept apart from the menu so that `window_exists` can still ask Tk about the path once the
      // window is gone.
      path_ = menu_->path();
      return 0;
    });
  }

  // Runs `fn` on the Tk thread with the interpreter and the open menu, and hands its result back
  // to the test thread. It dereferences `menu_`, so `open` must have run before.
  template <class F>
  auto on_tk(F&& fn) {
    return tk_->sync([this, f = std::forward<F>(fn)](TkInterp& in) mutable { return f(in, *menu_); });
  }
  // Returns a copy made on the Tk thread, in turn with the callbacks that append to the list.
  std::vector<std::string> events() {
    return tk_->sync([this](TkInterp&) { return events_; });
  }
  bool window_exists() {
    return tk_->sync([this](TkInterp& in) { return in.call({"winfo", "exists", path_}) == "1"; });
  }
  // Presses from the listener's side while the Tk thread is busy: every hand-over is posted
  // before the first one runs.
  void press_while_busy(const std::vector<std::string>& keys) {
    // The callback keeps the Tk thread occupied until the listener has been joined, so nothing
    // posted can run in between, and one listener thread keeps the presses in the given order.
    tk_->sync([&](TkInterp&) {
      std::thread listener([&] {
        for (const auto& k : keys) fake_->fire_press(k);
      });
      listener.join();
      return 0;
    });
  }

  // Shared with the override below, so a test can inspect the same library the menu registers
  // with.
  std::shared_ptr<FakeKeyboardHookLibrary> fake_ = std::make_shared<FakeKeyboardHookLibrary>();
  // Built from `fake_`, so it must stay declared after it.
  std::optional<qv::win::ScopedKeyboardHookLibrary> use_fake_{std::in_place, fake_};
  std::unique_ptr<TkThread> tk_;
  std::thread::id tk_thread_;
  std::unique_ptr<hp::TacticalQuickMenuPopup> menu_;
  std::string path_;
  std::vector<std::string> events_;  // Tk thread only
  bool on_tk_thread_ = true;
  bool select_throws_ = false;
};

TEST_F(MenuOnFakeHooks, ShowsItsCalloutsAndHooksTheirDigitsAndEscapeSuppressed) {
  open(callouts(3), "de");
  EXPECT_EQ(hooked(*fake_), (std::vector<std::string>{"1!", "2!", "3!", "esc!"}));
  tk_->pump(100);
  // Read in one visit to the Tk thread, so the three values describe the same moment.
  const auto [geometry, topmost, pending] = on_tk([](TkInterp& in, hp::TacticalQuickMenuPopup& m) {
    return std::make_tuple(m.wm("geometry"), m.wm("attributes", {"-topmost"}), in.timers_of(m.path()));
  });
  // The placement for a 1280x1024 screen: (1280 - 660) / 2 = 310 across, and (1024 - 365) / 2 =
  // 329, raised by 40 to 289, down.
  EXPECT_EQ(geometry, "660x365+310+289");
  EXPECT_EQ(topmost, "1");
  // German texts; the third button stands alone in column 0 at half the width.
  const auto [header, hint, cells] = on_tk([](TkInterp& in, hp::TacticalQuickMenuPopup& m) {
    std::vector<std::string> out;
    for (int i = 1; i <= 3; ++i) {
      // Finds each button by its grid cell, two to a row: the third one gives row 1, column 0.
      const std::string b = in.call({"grid", "slaves", m.grid_frame().path(), "-row", std::to_string((i - 1) / 2),
                                     "-column", std::to_string((i - 1) % 2)});
      out.push_back(in.call({b, "itemcget", "caption", "-text"}) + " " +
                    std::to_string(in.call_int({"winfo", "width", b})));
    }
    return std::make_tuple(m.header_label().text(), m.hint_label().text(), out);
  });
  EXPECT_EQ(header,
            "\xE2\x9A\xA1 RAINBOW SIX \xE2\x80\xA2 [EN] \xE2\x80\x94 TAKTISCHES SCHNELLMEN\xC3\x9C (SPRACHE & CHAT)");
  EXPECT_EQ(hint, "\xF0\x9F\x92\xA1 Klick (oder 1-8): Spricht & kopiert auf [EN]");
  ASSERT_EQ(cells.size(), 3u);
  // "[1] phrase 1 " is 13 characters long, so what follows from position 13 is the button's width.
  EXPECT_EQ(cells[0].substr(0, 13), "[1] phrase 1 ");
  EXPECT_EQ(cells[2].substr(0, 13), "[3] phrase 3 ");
  EXPECT_EQ(cells[0].substr(13), cells[2].substr(13));
  // Half of the 660-pixel window is 330, so the bound leaves room for spacing while still failing
  // for a button shrunk to its text.
  EXPECT_GT(std::stoi(cells[0].substr(13)), 250);
  EXPECT_EQ(pending, 1u);  // the auto-close; the 20 ms pass has run
  EXPECT_TRUE(menu_->auto_close_job().has_value());
  // Three digits and Escape.
  EXPECT_EQ(menu_->global_hooks().size(), 4u);

  // Key 2 from the listener thread: closed first, then pair 2, both on the Tk thread.
  std::thread([&] { fake_->fire_press("2"); }).join();
  EXPECT_TRUE(eventually([&] { return events().size() == 2; }));
  EXPECT_EQ(events(), (std::vector<std::string>{"close", "select etiket 2 / phrase 2"}));
  EXPECT_TRUE(on_tk([this](TkInterp&, hp::TacticalQuickMenuPopup&) { return on_tk_thread_; }));
  // Closing has to leave nothing behind: no registration in the library, no handle in the menu, no
  // pending timer and no window.
  EXPECT_TRUE(fake_->registrations().empty());
  EXPECT_TRUE(menu_->global_hooks().empty());
  EXPECT_FALSE(menu_->auto_close_job().has_value());
  EXPECT_FALSE(window_exists());
}

// Menu after menu on one Tk thread, each closed while Tk may still be mapping it.
TEST_F(MenuOnFakeHooks, HooksOnlyTheShownCallouts) {
  // The two ends of the range: with no callouts only Escape is hooked, and with 10 the digits stop
  // at 8 although the menu keeps all ten pairs.
  for (const int n : {0, 10}) {
    // A fresh library for each pass, so the list of hooks holds only this menu's registrations.
    fake_ = std::make_shared<FakeKeyboardHookLibrary>();
    use_fake_.reset();
    use_fake_.emplace(fake_);
    open(callouts(n));
    std::vector<std::string> expect;
    for (int k = 1; k <= std::min(n, 8); ++k) expect.push_back(std::to_string(k) + "!");
    expect.push_back("esc!");
    EXPECT_EQ(hooked(*fake_), expect) << n;
    EXPECT_EQ(menu_->callouts().size(), static_cast<size_t>(n));
    on_tk([](TkInterp&, hp::TacticalQuickMenuPopup& m) {
      m._close();
      return 0;
    });
  }
}

TEST_F(MenuOnFakeHooks, RefusedSuppressionRetriesOncePlainlyAndAKeyRefusedTwiceIsSkipped) {
  // Key "1" is refused only when suppression is asked for, while key "2" is refused either way. So
  // both are tried twice, "1" ends up hooked without suppression, and "2" is left out without
  // stopping "3" or Escape.
  fake_->refuse_suppressed_press = {"1"};
  fake_->refuse_press = {"2"};
  open(callouts(3));
  EXPECT_EQ(fake_->calls(),
            (std::vector<std::string>{"press 1", "press 1", "press 2", "press 2", "press 3", "press esc"}));
  EXPECT_EQ(hooked(*fake_), (std::vector<std::string>{"1", "3!", "esc!"}));
  fake_->fire_press("1");
  EXPECT_TRUE(eventually([&] { return events().size() == 2; }));
  // A hook without suppression selects just as a suppressing one does.
  EXPECT_EQ(events().back(), "select etiket 1 / phrase 1");
}

TEST_F(MenuOnFakeHooks, WithoutALibraryNothingIsHookedAndTheMenuClosesAfterTwelveSeconds) {
  use_fake_.reset();
  qv::win::ScopedKeyboardHookLibrary none(nullptr);
  // Taken before the menu opens, so its timer cannot have started earlier and the check at 11.5
  // seconds cannot come too late.
  const auto opened = std::chrono::steady_clock::now();
  open(callouts(2));
  EXPECT_TRUE(menu_->global_hooks().empty());
  std::this_thread::sleep_until(opened + std::chrono::milliseconds(11500));
  EXPECT_TRUE(events().empty());
  // Waits up to 2 seconds more, which covers the 12-second mark with room for a slow machine.
  EXPECT_TRUE(eventually([&] { return events().size() == 1; }, 2000));
  EXPECT_EQ(events(), (std::vector<std::string>{"close"}));
  EXPECT_FALSE(window_exists());
}

TEST_F(MenuOnFakeHooks, ClosingTwiceCallsOnCloseOnceAndAFailingRemovalSkipsNoOther) {
  open(callouts(3));
  // Handles count up from 1 in order of registration, so 2 is the hook for key "2".
  fake_->refuse_unhook = {2};
  on_tk([](TkInterp&, hp::TacticalQuickMenuPopup& m) {
    m._close();
    m._close();
    return 0;
  });
  EXPECT_EQ(events(), (std::vector<std::string>{"close"}));
  const auto calls = fake_->calls();
  // The two iterators must come from one vector, hence the local copy above. The last four calls
  // show that the refused removal did not end the loop and that the second close removed nothing
  // again.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
            (std::vector<std::string>{"unhook 1", "unhook 2", "unhook 3", "unhook 4"}));
  EXPECT_EQ(hooked(*fake_), (std::vector<std::string>{"2!"}));  // the one the library refused to drop
  // The menu drops its handles even where the library kept the hook, so it will not try to remove
  // it later.
  EXPECT_TRUE(menu_->global_hooks().empty());
}

TEST_F(MenuOnFakeHooks, PressesHandedOverTogetherActOnceAndALateOneNeverSelects) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> events;
  };
  // The first press handed over decides. After "esc" the "1" finds the menu closed and does
  // nothing; with "2" before "1" only pair 2 is selected.
  const std::vector<Case> cases = {
      {{"esc", "1"}, {"close"}},
      {{"2", "1"}, {"close", "select etiket 2 / phrase 2"}},
  };
  for (const auto& c : cases) {
    events_.clear();
    open(callouts(3));
    press_while_busy(c.keys);
    tk_->pump(150);
    EXPECT_EQ(events(), c.events) << c.keys.front();
  }
  // A host toggle that closes the menu while a press is on its way.
  events_.clear();
  open(callouts(3));
  tk_->sync([&](TkInterp&) {
    // The press is posted while this callback holds the Tk thread, so the close below runs before
    // it. The press then arrives at a closed menu and must not select.
    std::thread([&] { fake_->fire_press("3"); }).join();
    menu_->_close();
    return 0;
  });
  tk_->pump(150);
  EXPECT_EQ(events(), (std::vector<std::string>{"close"}));
}

TEST_F(MenuOnFakeHooks, AFailingSelectionLeavesTheMenuClosedAndUnhooked) {
  open(callouts(2));
  tk_->sync([this](TkInterp& in) {
    // Set on the Tk thread, where the select callback reads it.
    select_throws_ = true;
    // An exception leaving the selection surfaces as a Tk background error, and recording it in
    // the same list shows its place in the order.
    in.set_background_error_handler([this](const std::string& m) { events_.push_back("error " + m); });
    return 0;
  });
  fake_->fire_press("1");
  EXPECT_TRUE(eventually([&] { return events().size() == 3; }));
  EXPECT_EQ(events(), (std::vector<std::string>{"close", "select etiket 1 / phrase 1", "error send failed"}));
  // Closing comes before the selection, so the hooks are gone whether or not the callback throws.
  EXPECT_TRUE(fake_->registrations().empty());
}

TEST_F(MenuOnFakeHooks, DestroyingTheWindowDirectlyReleasesTheHooksWithoutOnClose) {
  open(callouts(3));
  tk_->sync([this](TkInterp& in) {
    // Destroys the window by its path, without going through the menu's own methods, so the menu
    // has to notice the loss by itself.
    in.call({"destroy", path_});
    return 0;
  });
  EXPECT_TRUE(fake_->registrations().empty());
  EXPECT_TRUE(menu_->closed());
  EXPECT_FALSE(menu_->auto_close_job().has_value());
  EXPECT_TRUE(events().empty());
  on_tk([](TkInterp&, hp::TacticalQuickMenuPopup& m) {
    m._close();  // already closed
    return 0;
  });
  EXPECT_TRUE(events().empty());
}

// A library that takes the window away while Escape is registered, so the timers that follow fail.
class WindowTakingLibrary : public FakeKeyboardHookLibrary {
 public:
  // Left empty it does nothing, which is why it is tested before the call.
  std::function<void()> on_escape;
  // Registers the key first and only then runs `on_escape`, so every hook is in place when the
  // window disappears. The handle is still returned normally; the failure shows up later in the
  // menu's constructor.
  Handle on_press_key(const std::string& name, KeyCallback cb, bool suppress) override {
    const Handle h = FakeKeyboardHookLibrary::on_press_key(name, std::move(cb), suppress);
    if (name == "esc" && on_escape) on_escape();
    return h;
  }
};

TEST_F(MenuOnFakeHooks, AFailureAfterTheHooksReleasesThemAndReachesTheCreator) {
  auto lib = std::make_shared<WindowTakingLibrary>();
  // The fixture's override is withdrawn first, so that `use` is the one in force and ends with
  // this test.
  use_fake_.reset();
  qv::win::ScopedKeyboardHookLibrary use(lib);
  const auto [error, children, hooks_left] = tk_->sync([&](TkInterp& in) {
    // The menu is the only child of the root here, so the returned list is just its path and can
    // be passed to `destroy` as it is.
    lib->on_escape = [&in] { in.call({"destroy", in.call({"winfo", "children", "."})}); };
    std::string what;
    try {
      // A constructor that throws leaves no object whose destructor could clean up, so it has to
      // release the hooks itself before the error reaches this caller.
      hp::TacticalQuickMenuPopup m(hp::dark_root(in), "R6", callouts(2), {}, [this] { events_.push_back("close"); });
    } catch (const qv::win::TclError& e) {
      what = e.what();
    }
    return std::make_tuple(what, in.call({"winfo", "children", "."}), lib->registrations().size());
  });
  // Tk's own message for a command on a destroyed window, which shows that the original error was
  // passed on.
  EXPECT_NE(error.find("bad window path name"), std::string::npos) << error;
  EXPECT_EQ(children, "");
  EXPECT_EQ(hooks_left, 0u);
  // A menu that was never completed must not report that it closed.
  EXPECT_TRUE(events().empty());
}

}  // namespace
