// The overlay host over fake panes: the thread's start and failure, the queue and its tick,
// teardown and shutdown, and what each command does to the panes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "main_shell/overlay_host_worker.h"
#include "support/fake_overlay_panes.h"

namespace qv::main_shell {
namespace {

using test::FakePaneFactory;

// Drives the overlay worker with fake panes whose calls land in one log, so the tests compare log
// lines instead of looking at windows. Commands run on the worker's own thread: a test queues them
// through _call or the public methods, calls settle() to let that thread catch up, and only then
// reads the log. Something must have started the thread before settle(), because _call alone only
// queues. Host ties the worker to its pane factory and shuts the worker down when the test leaves
// its scope.
struct Host {
  explicit Host(json cfg = json::object(), OverlayErrorCallback on_error = {})
      : panes(std::make_shared<FakePaneFactory>()),
        worker(std::make_shared<OverlayHostWorker>(cfg, OverlayGeometryCallback{}, std::move(on_error), panes)) {}
  // Also runs after tests that have shut the worker down themselves, so shutdown has to accept
  // repeated calls.
  ~Host() { worker->shutdown(); }

  // Waits for two marker commands, one after the other: everything queued before has run, and
  // so has what those commands queued in turn.
  void settle() {
    for (int round = 0; round < 2; ++round) {
      // The counter runs on for the life of the Host, so a wait cannot be satisfied by the marker
      // of an earlier settle().
      const std::string mark = "mark " + std::to_string(++marks);
      worker->_call([this, mark] { panes->log->add(mark); });
      // A failed ASSERT leaves only settle(), not the test that called it; the test goes on and
      // may report follow-up failures.
      ASSERT_TRUE(panes->log->wait_for(mark)) << mark;
    }
  }
  std::vector<std::string> pane_calls(const std::string& prefix) const { return panes->log->with(prefix); }
  // Compares whole lines, unlike pane_calls, which goes by prefix.
  bool logged(const std::string& line) const {
    const auto l = panes->log->lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  void cmd(const std::string& name) {
    // The name is captured by value because the command runs later on another thread, when the
    // caller's string may be gone.
    worker->_call([this, name] { panes->log->add("cmd " + name); });
  }

  // Must stay above worker: the constructor passes panes to the worker, and members are
  // initialised in declaration order.
  std::shared_ptr<FakePaneFactory> panes;
  std::shared_ptr<OverlayHostWorker> worker;
  int marks = 0;
};

// Cuts out the lines from the first match of first to the next match of last, both included.
// Without first the result is empty; without last it runs to the end. For a, b, c, d with b and c
// it gives b, c.
std::vector<std::string> between(const std::vector<std::string>& lines, const std::string& first, const std::string& last) {
  auto a = std::find(lines.begin(), lines.end(), first);
  auto b = std::find(a, lines.end(), last);
  return {a, b == lines.end() ? b : b + 1};
}

// ---- the thread, the queue and the tick ----

TEST(OverlayHostThread, QueuedCommandsRunInOrderAtTheFirstTickAFailingOneSkipped) {
  // The thread is not running yet, so everything up to ensure_started() waits in the queue and
  // meets the first tick together.
  Host h;
  h.cmd("a");
  // The exception has to stay inside the tick: b and c behind it must still run.
  h.worker->_call([] { throw std::runtime_error("boom"); });
  h.worker->_call([&h] {
    h.panes->log->add("cmd b");
    // Queued while the tick is already working through the queue, so it lands behind c and must
    // still run in the same tick.
    h.worker->_call([&h] { h.panes->log->add("cmd nested"); });
  });
  h.cmd("c");
  // An empty function must neither leave a trace nor stop the commands around it.
  h.worker->_call(nullptr);
  h.worker->ensure_started();
  ASSERT_TRUE(h.panes->log->wait_for("cmd nested"));
  const auto lines = h.panes->log->lines();
  // One tick: armed once before, the next armed after the nested command ran.
  const auto tick = between(lines, "root.after 25", "cmd nested");
  EXPECT_EQ(tick, (std::vector<std::string>{"root.after 25", "cmd a", "cmd b", "cmd c", "cmd nested"}));
  h.settle();  // later ticks go on
}

TEST(OverlayHostThread, ConcurrentStartsMakeOneThreadAndAStartedHostReturnsAtOnce) {
  Host h;
  std::vector<std::thread> callers;
  // Eight callers race for the same start; whichever wins, the factory may count only one.
  for (int i = 0; i < 8; ++i) callers.emplace_back([&h] { h.worker->ensure_started(); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(h.panes->starts.load(), 1);
  EXPECT_TRUE(h.worker->has_root());
  // Waiting here would block the very thread that is to report ready, and the settle() below would
  // miss its markers.
  h.worker->_call([&h] { h.worker->ensure_started(); });  // from the overlay thread: no wait, no start
  h.settle();
  EXPECT_EQ(h.panes->starts.load(), 1);
}

TEST(OverlayHostThread, ShutdownInACommandTearsDownInOrderAndDropsWhatFollows) {
  Host h;
  h.worker->ensure_started();
  // Gives the teardown an open menu to destroy, so that its place in the order can be checked too.
  ASSERT_TRUE(h.worker->open_callout_popup("r6", {{"a", "b"}}, {}));
  h.settle();
  // The command queued ahead of the marker is taken with the flag already set.
  h.worker->_call([&h] {
    h.cmd("behind");
    h.worker->shutdown();
  });
  // The log is read only after the thread has ended, so the teardown lines are complete.
  ASSERT_TRUE(h.worker->thread_handle().wait_for(2.0));
  EXPECT_FALSE(h.logged("cmd behind"));
  const auto lines = h.panes->log->lines();
  // The panes go before the root that holds them, and the menu goes first of all.
  EXPECT_EQ(between(lines, "menu1.destroy", "root.destroy"),
            (std::vector<std::string>{"menu1.destroy", "toast.destroy", "panel.destroy", "root.quit", "root.destroy"}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "root.destroy"), 1);  // the cleanup does not destroy it again
  EXPECT_FALSE(h.worker->has_root());

  // Stopped for good: nothing is queued or started any more.
  h.cmd("late");
  // A shutdown is final, unlike a failed start, after which the same call makes a new thread.
  h.worker->ensure_started();
  EXPECT_EQ(h.panes->starts.load(), 1);
  EXPECT_FALSE(h.worker->open_callout_popup("r6", {}, {}));
}

TEST(OverlayHostThread, ShutdownBeforeAnyStartStartsNothing) {
  Host h;
  h.worker->shutdown();
  // Normally this call starts the thread by itself, as the translation tests rely on; after a
  // shutdown it must not.
  h.worker->push_translation("SEN", "a", "b", nullptr);
  h.worker->shutdown();
  EXPECT_EQ(h.panes->starts.load(), 0);
}

TEST(OverlayHostThread, AFailedStartReportsOnceAndTheNextCallStartsAFreshThread) {
  // Both variables stand above the Host because the error callback refers to them and the Host's
  // destructor has to finish first.
  std::atomic<int> reports{0};
  std::string message;
  Host h(json::object(), [&](const std::string& text) {
    message = text;
    ++reports;
  });
  // Only the first start fails, so the second ensure_started() can show the recovery.
  h.panes->failing_starts = 1;
  h.cmd("queued");
  const auto t0 = std::chrono::steady_clock::now();
  h.worker->ensure_started();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));  // _ready set by the failure
  ASSERT_TRUE(h.worker->thread_handle().wait_for(2.0));
  EXPECT_EQ(reports.load(), 1);
  EXPECT_EQ(message, "Overlay başlatma hatası (TclError): x");
  EXPECT_FALSE(h.worker->has_root());
  // The command was not run by the failed thread, but it was not lost either: it stays queued and
  // runs on the next thread, as checked below.
  EXPECT_FALSE(h.logged("cmd queued"));

  h.worker->ensure_started();
  EXPECT_EQ(h.panes->starts.load(), 2);
  EXPECT_TRUE(h.panes->log->wait_for("cmd queued"));
  EXPECT_EQ(reports.load(), 1);
}

TEST(OverlayHostThread, StartShowsOrHidesThePanelFromTheStoredSettings) {
  struct Case {
    json cfg;
    std::vector<std::string> panel_calls;
  };
  // Only a real false hides the panel: show_overlay 0 still shows it. Click-through appears among
  // the start calls only when it is switched on.
  const std::vector<Case> cases = {
      {json::object(), {"panel.new", "panel.deiconify", "panel.topmost 1"}},
      {{{"overlay_mode", "hud_banner"}}, {"panel.new", "panel.withdraw"}},
      {{{"show_overlay", false}}, {"panel.new", "panel.withdraw"}},
      {{{"show_overlay", 0}}, {"panel.new", "panel.deiconify", "panel.topmost 1"}},
      {{{"overlay_click_through", true}}, {"panel.new", "panel.deiconify", "panel.topmost 1", "panel.click_through 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg.dump());
    Host h(c.cfg);
    h.worker->ensure_started();
    h.settle();
    EXPECT_EQ(h.pane_calls("panel."), c.panel_calls);
    EXPECT_EQ(h.panes->panel_config_, h.worker->config_snapshot());  // the stored map itself
  }
}

TEST(OverlayHostThread, WithoutADisplayTheRealToolkitFailsFastAndReportsIt) {
  // The threadsafe style runs the child from a fresh start of the test program, so it does not
  // inherit the state of threads left by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child gives up its own DISPLAY, so the other tests keep theirs. It exits with 0 only if
  // the call returned within three seconds, the error text has the expected start and no root is
  // left. _Exit ends it at once, without running destructors.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        std::string message;
        auto worker = std::make_shared<OverlayHostWorker>(json::object(), OverlayGeometryCallback{},
                                                          [&message](const std::string& m) { message = m; });
        const auto t0 = std::chrono::steady_clock::now();
        worker->push_translation("SEN", "a", "b", nullptr);
        const bool fast = std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3);
        worker->thread_handle().wait_for(2.0);
        const bool reported = message.rfind("Overlay başlatma hatası (TclError): ", 0) == 0;
        std::_Exit(fast && reported && !worker->has_root() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// ---- display commands ----

TEST(OverlayHostCommands, UpdateFromConfigAppliesThenShowsOrHides) {
  struct Case {
    json cfg;
    std::vector<std::string> calls;  // panel and toast calls of the command
  };
  // What an empty settings map yields: x, y, width and height, then the opacity.
  const std::string geometry = "panel.apply 60,60,520,340,0.85";
  // Numbers are read with fixed rules: 60.9 is cut to 60 and the text "70" is accepted, but the
  // text "60.5" is not, and one unreadable value cancels the whole command. The mode is compared
  // exactly, so "Panel" hides the panel. Only show_overlay false withdraws the toast too.
  const std::vector<Case> cases = {
      {json::object(), {geometry, "panel.click_through 0", "panel.deiconify", "panel.lift", "panel.topmost 0"}},
      {{{"overlay_mode", "hud_banner"}}, {geometry, "panel.click_through 0", "panel.withdraw"}},
      {{{"overlay_mode", "Panel"}}, {geometry, "panel.click_through 0", "panel.withdraw"}},
      {{{"show_overlay", false}}, {geometry, "panel.click_through 0", "panel.withdraw", "toast.withdraw"}},
      {{{"overlay_x", 60.9}, {"overlay_y", "70"}, {"overlay_opacity", "0.5"}, {"overlay_click_through", 1}},
       {"panel.apply 60,70,520,340,0.5", "panel.click_through 1", "panel.deiconify", "panel.lift", "panel.topmost 0"}},
      {{{"overlay_x", "60.5"}}, {}},
      {{{"overlay_opacity", "abc"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg.dump());
    Host h;
    h.worker->ensure_started();  // a live thread: the hidden overlay is applied too
    h.settle();
    h.worker->update_from_config(c.cfg);
    h.settle();
    const auto lines = h.panes->log->lines();
    std::vector<std::string> calls;
    // "mark 1" comes from the first settle(), so starting there leaves out the calls made while
    // the thread started.
    for (auto it = std::find(lines.begin(), lines.end(), "mark 1"); it != lines.end(); ++it)
      if (it->rfind("panel.", 0) == 0 || it->rfind("toast.", 0) == 0) calls.push_back(*it);
    EXPECT_EQ(calls, c.calls);
    // The settings are stored even when a bad value kept the command from touching any pane.
    EXPECT_EQ(*h.worker->config_snapshot(), c.cfg);
  }
}

TEST(OverlayHostCommands, HiddenOverlayWithoutAThreadStartsNothingAndStoresTheSettings) {
  Host h;
  // With no thread there is nothing to hide, so the call only stores the map.
  h.worker->update_from_config({{"show_overlay", false}});
  EXPECT_EQ(h.panes->starts.load(), 0);
  EXPECT_EQ(*h.worker->config_snapshot(), json({{"show_overlay", false}}));
  h.worker->ensure_started();
  h.settle();
  // No panel.apply appears: the update queued nothing, and the later start took the hidden state
  // from the stored settings.
  EXPECT_EQ(h.pane_calls("panel."), (std::vector<std::string>{"panel.new", "panel.withdraw"}));
}

TEST(OverlayHostCommands, PushTranslationAddsThePanelLineAndInSubtitleModeATimedSubtitle) {
  struct Case {
    json cfg;
    bool defer;
    std::vector<std::string> toast;
  };
  const json banner = {{"overlay_mode", "hud_banner"}};
  // The fourth field is the time in milliseconds: 4500 by default or for an unreadable duration,
  // with 1 second raised to 2000 and 30 seconds cut to 15000. A deferred line, a hidden overlay or
  // another mode gives no toast.
  const std::vector<Case> cases = {
      {banner, false, {"toast.show [SEN]|a|b|4500|0.85|0"}},
      {banner, true, {}},
      {json::object(), false, {}},
      {{{"overlay_mode", "Panel"}}, false, {}},
      {{{"overlay_mode", "hud_banner"}, {"show_overlay", false}}, false, {}},
      {{{"overlay_mode", "hud_banner"}, {"overlay_ghost_duration_sec", 1}}, false, {"toast.show [SEN]|a|b|2000|0.85|0"}},
      {{{"overlay_mode", "hud_banner"}, {"overlay_ghost_duration_sec", 30}}, false, {"toast.show [SEN]|a|b|15000|0.85|0"}},
      {{{"overlay_mode", "hud_banner"}, {"overlay_ghost_duration_sec", "x"}, {"overlay_opacity", 0.4}},
       false,
       {"toast.show [SEN]|a|b|4500|0.4|0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg.dump() + (c.defer ? " deferred" : ""));
    Host h;
    // The settings come with the call, while the Host's stored map stays empty. The call also
    // starts the thread, so no ensure_started() is needed.
    h.worker->push_translation("SEN", "a", "b", std::make_shared<const json>(c.cfg), c.defer);
    h.settle();
    // The panel gets its line in every case, even when it is hidden or the subtitle is left out.
    EXPECT_EQ(h.pane_calls("panel.add"), (std::vector<std::string>{"panel.add SEN|a|b"}));
    EXPECT_EQ(h.pane_calls("toast.show"), c.toast);
  }
}

TEST(OverlayHostCommands, AQueuedCommandKeepsTheSettingsOfItsCall) {
  Host h;
  // Both calls are made inside one command, so neither can run before the other has been queued.
  h.worker->_call([&h] {
    // Both queued in one tick: the later settings do not reach the earlier command.
    h.worker->push_translation("TAKIM", "a", "b", std::make_shared<const json>(json{{"overlay_mode", "hud_banner"}}));
    h.worker->update_from_config({{"overlay_mode", "panel"}, {"overlay_opacity", 0.3}});
  });
  h.worker->ensure_started();
  h.settle();
  // The toast appears although the later mode is "panel", and its opacity is the default 0.85, not
  // the later 0.3.
  EXPECT_EQ(h.pane_calls("toast.show"), (std::vector<std::string>{"toast.show [TAKIM]|a|b|4500|0.85|0"}));
}

TEST(OverlayHostCommands, SyncedGhostOnlyInSubtitleModeAndReleaseAlwaysQueued) {
  Host h;
  h.worker->show_synced_ghost("SEN", "a", "b", std::make_shared<const json>(json{{"overlay_mode", "panel"}}));
  // Without settings of its own the call falls back to the stored map, which is empty here and so
  // not subtitle mode.
  h.worker->show_synced_ghost("SEN", "a", "b", nullptr);
  h.worker->release_synced_ghost();
  EXPECT_EQ(h.panes->starts.load(), 0);  // neither starts the thread
  h.worker->show_synced_ghost("SEN", "a", "b", std::make_shared<const json>(json{{"overlay_mode", "hud_banner"}}));
  EXPECT_EQ(h.panes->starts.load(), 1);
  h.worker->release_synced_ghost(900);
  h.settle();
  // The release made before the start was kept in the queue, so it comes first, with its default
  // of 1600. The two refused ghosts leave no line.
  EXPECT_EQ(h.pane_calls("toast."), (std::vector<std::string>{"toast.new", "toast.release 1600",
                                                               "toast.synced [SEN]|a|b|0.85", "toast.release 900"}));
}

TEST(OverlayHostCommands, TestOverlayShowsThePanelOrTheToastAndFailsOnABadOpacity) {
  {
    Host h(json{{"show_overlay", false}});
    // The test display ignores the hidden switch: the start withdraws the panel, then this command
    // shows it. The width of 700 replaces only the third number of the geometry.
    h.worker->show_test_overlay(json{{"show_overlay", false}, {"overlay_w", 700}});
    h.settle();
    EXPECT_EQ(h.pane_calls("panel."),
              (std::vector<std::string>{"panel.new", "panel.withdraw", "panel.apply 60,60,700,340,0.85",
                                        "panel.deiconify", "panel.lift", "panel.topmost 0",
                                        "panel.add TEST|Overlay bağlantı testi|Oyun üstü sabit panel aktif!"}));
  }
  {
    Host h;
    h.worker->show_test_overlay(
        json{{"overlay_mode", "hud_banner"}, {"overlay_ghost_duration_sec", 6}, {"overlay_opacity", 0.7}});
    h.settle();
    EXPECT_EQ(h.pane_calls("toast.show"),
              (std::vector<std::string>{"toast.show [TEST]|Hayalet Altyazı Testi|Oyun üstü altyazı aktif!|6000|0.7|0"}));
    // In subtitle mode the test leaves the panel's geometry alone.
    EXPECT_EQ(h.pane_calls("panel.apply"), std::vector<std::string>{});
  }
  {
    Host h;
    // Here the bad opacity reaches the caller as an exception, while update_from_config with the
    // same value returns normally. The thread has been started by then, but no pane command is
    // queued.
    EXPECT_THROW(h.worker->show_test_overlay(json{{"overlay_opacity", "abc"}}),
                 std::exception);
    EXPECT_EQ(h.panes->starts.load(), 1);
    h.settle();
    EXPECT_EQ(h.pane_calls("panel.apply"), std::vector<std::string>{});
  }
}

// ---- callout menu and notices ----

const std::vector<hud_panes::CalloutPair> kPairs = {{"Sol", "Left"}, {"Sağ", "Right"}};

TEST(OverlayHostCallouts, TogglesOpenCloseOpenAndReplacesAMenuThatClosedItself) {
  Host h;
  ASSERT_TRUE(h.worker->open_callout_popup("r6", kPairs, {}));
  h.settle();
  ASSERT_TRUE(h.worker->open_callout_popup("r6", kPairs, {}));
  h.settle();
  ASSERT_TRUE(h.worker->open_callout_popup("r6", kPairs, {}));
  h.settle();
  // The second trigger closes the first menu and the third builds a new one, hence menu2. In each
  // line the 2 matches the two entries of kPairs, and the languages are the defaults.
  EXPECT_EQ(h.pane_calls("menu"), (std::vector<std::string>{"menu1.new r6|2|tr|en", "menu1.close", "menu2.new r6|2|tr|en"}));

  // The open menu is chosen from: it closes itself, reports the pair, and the next trigger opens a new one.
  std::string chosen;
  std::string chooser_thread;
  // This menu was opened with an empty callback, so the choice also shows that a missing callback
  // does no harm. It runs as a command because menus belong to the overlay thread.
  h.worker->_call([&h] { h.panes->menus.back()->choose("Sağ", "Right"); });
  h.settle();
  h.worker->_call([&h, &chosen, &chooser_thread] {
    h.worker->open_callout_popup("r6", kPairs, [&chosen, &chooser_thread](const std::string& l, const std::string& p) {
      chosen = l + "|" + p;
      chooser_thread = current_daemon_name();
    });
  });
  h.settle();
  h.worker->_call([&h] { h.panes->menus.back()->choose("Sol", "Left"); });
  h.settle();
  // The plain strings are written on the overlay thread; the settle() before this line makes sure
  // that has happened.
  EXPECT_EQ(chosen, "Sol|Left");
  EXPECT_EQ(chooser_thread, "qv-overlay-host");
  // The third menu could open at the first trigger because the second had closed itself; had the
  // host still counted it as open, the trigger would have been spent on closing it.
  EXPECT_EQ(h.pane_calls("menu3"), (std::vector<std::string>{"menu3.new r6|2|tr|en", "menu3.close"}));
}

TEST(OverlayHostCallouts, TwoTriggersInOneTickOpenThenClose) {
  Host h;
  h.worker->ensure_started();
  // Each trigger decides between open and close when it runs, not when it is called. Both are
  // called before either runs, so a decision at call time would have tried to open twice.
  h.worker->_call([&h] {
    h.worker->open_callout_popup("r6", kPairs, {});
    h.worker->open_callout_popup("r6", kPairs, {});
  });
  h.settle();
  EXPECT_EQ(h.pane_calls("menu"), (std::vector<std::string>{"menu1.new r6|2|tr|en", "menu1.close"}));
}

TEST(OverlayHostCallouts, MenuLanguagesComeFromTheStoredSettingsWhenTheToggleRuns) {
  struct Case {
    json cfg;
    std::string langs;
  };
  // Null, empty text and false all count as unset and give "tr" for the app language; a missing or
  // empty target gives "en".
  const std::vector<Case> cases = {
      {{{"app_language", "de"}, {"target_lang", "fr"}}, "de|fr"},
      {{{"app_language", nullptr}}, "tr|en"},
      {{{"app_language", ""}, {"target_lang", ""}}, "tr|en"},
      {{{"app_language", false}, {"target_lang", "es"}}, "tr|es"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg.dump());
    Host h(json{{"app_language", "en"}});
    h.worker->ensure_started();
    h.worker->_call([&h, &c] {
      h.worker->open_callout_popup("r6", kPairs, {});
      // The settings are swapped after the trigger is queued but before it runs, and the menu must
      // use the new ones. This differs from push_translation, which keeps the settings of its
      // call.
      h.worker->replace_config(std::make_shared<const json>(c.cfg));
    });
    h.settle();
    EXPECT_EQ(h.pane_calls("menu1.new"), (std::vector<std::string>{"menu1.new r6|2|" + c.langs}));
  }
}

TEST(OverlayHostCallouts, NoMenuWithoutAReadyThreadAndAFailedBuildLeavesItClosed) {
  {
    Host h;
    h.panes->failing_starts = 1;
    // The caller learns of a failed start from the return value, as no menu could be queued.
    EXPECT_FALSE(h.worker->open_callout_popup("r6", kPairs, {}));
  }
  {
    Host h;
    h.panes->menu_fails = true;
    // Still true: the result only says that the request was queued, and the build fails later on
    // the overlay thread.
    ASSERT_TRUE(h.worker->open_callout_popup("r6", kPairs, {}));
    h.settle();
    h.panes->menu_fails = false;
    ASSERT_TRUE(h.worker->open_callout_popup("r6", kPairs, {}));
    h.settle();
    // The second trigger opens a menu instead of closing one, so the failed build was not
    // remembered as an open menu.
    EXPECT_EQ(h.pane_calls("menu"), (std::vector<std::string>{"menu1.new r6|2|tr|en"}));
  }
}

TEST(OverlayHostNotices, NoticeReplacesTheToastAtOnceAndSetsTheStatusLine) {
  {
    // A notice gets through although the overlay is hidden and the mode is not the subtitle one.
    Host h(json{{"show_overlay", false}, {"overlay_mode", "panel"}});
    h.worker->show_notice("Takım Dinleme", "F11", "KAPALI", 1800);
    h.worker->show_notice("Hedef dil", "", "EN");
    h.settle();
    // Without a duration the notice lasts 2400. The last field is 1 here, where translation toasts
    // have 0, and an empty middle text keeps its place between the bars.
    EXPECT_EQ(h.pane_calls("toast.show"), (std::vector<std::string>{"toast.show [Takım Dinleme]|F11|KAPALI|1800|0.85|1",
                                                                     "toast.show [Hedef dil]||EN|2400|0.85|1"}));
    EXPECT_EQ(h.pane_calls("panel.status"),
              (std::vector<std::string>{"panel.status Takım Dinleme: KAPALI", "panel.status Hedef dil: EN"}));
  }
  {
    Host h(json{{"overlay_opacity", "abc"}});
    // An unreadable opacity drops the whole notice, the status line included, without an exception
    // for the caller.
    h.worker->show_notice("Takım Dinleme", "F11", "AÇIK", 1800);
    h.settle();
    EXPECT_EQ(h.pane_calls("toast.show"), std::vector<std::string>{});
    EXPECT_EQ(h.pane_calls("panel.status"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace qv::main_shell
