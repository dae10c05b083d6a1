// The page-script texts and the script channel: classification, coalescing, order, capacity,
// failures, the one dispatch thread and shutdown, over a fake of the host's window type.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "common/daemon.h"
#include "main_shell/bridge.h"
#include "main_shell/page_script.h"
#include "main_shell/script_queue.h"
#include "support/fake_bridge_ports.h"
#include "support/fake_host_window.h"
#include "support/recording_page_window.h"

namespace ms = qv::main_shell;
using qv::json;
using P = qv::test::BridgeTestPeer;
using Scripts = std::vector<std::string>;

namespace {

// The guard makes a call to a page function that is not defined yet do nothing instead of raising
// an error. Arguments are joined with a comma and a space, and objects keep a space after the
// colon, so these expected texts are exact to the character.
TEST(PageScript, CallsAreGuardedAndArgumentsAreCompactJson) {
  EXPECT_EQ(ms::page_script("__qvOnLogout"), "window.__qvOnLogout && window.__qvOnLogout();");
  EXPECT_EQ(ms::page_script("__qvShowToast", {"Bağlantı \"kesildi\"\n", true}),
            "window.__qvShowToast && window.__qvShowToast(\"Bağlantı \\\"kesildi\\\"\\n\", true);");
  EXPECT_EQ(ms::page_script("__qvOpenCalloutModal", {json::array(), json{{"custom_count", 0}}}),
            "window.__qvOpenCalloutModal && window.__qvOpenCalloutModal([], {\"custom_count\": 0});");
  // Outside text cannot end the call early: its quotes and ");" stay inside the string.
  EXPECT_EQ(ms::page_script("__qvAudioStatus", {"x\"); alert(1); (\""}),
            "window.__qvAudioStatus && window.__qvAudioStatus(\"x\\\"); alert(1); (\\\"\");");
  EXPECT_EQ(ms::toast_ocr_empty_script(), "window.__qvToastI18n && window.__qvToastI18n(\"toast_ocr_empty\", true);");
}

// The level is limited to 0 to 100 and printed with one decimal. 250 becomes 100.0, -7 becomes
// 0.0, and NaN also ends as 0.0, as it could not be written as a number in the script. -0.01 must
// give 0.0 without a minus sign.
TEST(PageScript, MicLevelLiteralsAreClampedAndRoundedHalfEven) {
  struct Case {
    double level;
    bool active;
    bool chat;
    // The expected argument list; the last argument follows the chat flag and is "chat" or
    // "voice".
    const char* args;
  } cases[] = {
      {0.0, false, false, "0.0, false, \"voice\""},
      {42.5, true, false, "42.5, true, \"voice\""},
      {42.25, true, true, "42.2, true, \"chat\""},  // exact half: even digit
      {0.35, true, false, "0.3, true, \"voice\""},  // binary value just below the half
      {-7.0, true, false, "0.0, true, \"voice\""},
      {-0.01, true, false, "0.0, true, \"voice\""},
      {100.04, false, false, "100.0, false, \"voice\""},
      {250.0, false, false, "100.0, false, \"voice\""},
      {std::nan(""), false, false, "0.0, false, \"voice\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ms::mic_level_script(c.level, c.active, c.chat),
              std::string("window.__qvMicLevel && window.__qvMicLevel(") + c.args + ");")
        << c.level;
  }
}

// The class decides whether a waiting script may be replaced, so a wrong match loses messages: a
// feed line that quotes another function's name must stay an event. A call without the guard at
// its head is an event as well.
TEST(PageScript, ClassifiedByTheFixedHeadOnly) {
  using K = ms::PageScriptKind;
  const struct {
    std::string script;
    K kind;
  } cases[] = {
      {ms::page_script("__qvSyncState", {json{{"a", 1}}}), K::snapshot},
      {ms::page_script("__qvSyncState", {json{{"note", "__qvMicLevel"}}}), K::snapshot},
      {ms::mic_level_script(3, true, false), K::mic_level},
      {ms::page_script("__qvAppendFeed", {json{{"original", "window.__qvSyncState && window.__qvSyncState("}}}), K::event},
      {ms::page_script("__qvShowToast", {"__qvMicLevel", false}), K::event},
      {"__qvSyncState({})", K::event},
      {"", K::event},
  };
  for (const auto& c : cases) EXPECT_EQ(ms::classify_page_script(c.script), c.kind) << c.script;
}

// The scripts are pushed in the reverse of the order they are taken in, which shows that the kind
// decides and not the arrival.
TEST(JsScriptQueue, FifoOfSixtyFourThenSnapshotThenLevel) {
  std::deque<std::string> events;
  std::optional<std::string> snapshot, level;
  ms::JsScriptQueue q(events, snapshot, level);
  q.push(ms::mic_level_script(1, true, false));
  q.push(ms::page_script("__qvSyncState", {1}));
  // Replaces the snapshot still waiting, so just number 2 comes out.
  q.push(ms::page_script("__qvSyncState", {2}));
  // One more than the queue holds: item 0 is dropped and items 1 to 64 remain.
  for (int i = 0; i < 65; ++i) q.push(ms::page_script("__qvAppendFeed", {i}));
  Scripts taken;
  while (auto s = q.take()) taken.push_back(*s);
  // 64 events, one snapshot and one level.
  ASSERT_EQ(taken.size(), 66u);
  EXPECT_EQ(taken.front(), ms::page_script("__qvAppendFeed", {1}));
  EXPECT_EQ(taken[63], ms::page_script("__qvAppendFeed", {64}));
  EXPECT_EQ(taken[64], ms::page_script("__qvSyncState", {2}));
  EXPECT_EQ(taken[65], ms::mic_level_script(1, true, false));
  EXPECT_TRUE(q.empty());
}

// Looks at the daemons of the whole process, not of one bridge, so a dispatch thread left by an
// earlier test would be counted too.
int dispatch_threads() {
  const auto names = qv::running_daemon_names();
  return static_cast<int>(std::count(names.begin(), names.end(), "qv-js-dispatch"));
}

std::string feed(const std::string& text) { return ms::page_script("__qvAppendFeed", {text}); }
std::string snap(int n) { return ms::page_script("__qvSyncState", {json{{"n", n}}}); }

// A bridge whose window is the fake host window; shut down at the end of each test.
class ScriptChannel : public ::testing::Test {
 protected:
  // The fake host window makes the bridge use its queue and dispatch thread; other window types
  // are evaluated directly, as the last test shows.
  void SetUp() override {
    bridge = home.make();
    bridge->attach_window(window);
  }
  void TearDown() override {
    // The window closes first, so an evaluation still held by a test fails and cannot keep
    // shutdown waiting.
    window->close();
    bridge->shutdown();
  }
  // Holds the page on a first feed script, so what follows waits in the queue.
  void busy() {
    window->hold();
    bridge->_eval_js(feed("busy"));
    // Once the first script has entered the window it has left the queue, so the queue is empty
    // and its full capacity is free for what the test pushes next.
    ASSERT_TRUE(window->wait_entered(1));
  }
  // The count is the total since the test began, including the "busy" script, not the number of
  // new ones.
  Scripts finish(size_t count) {
    window->release();
    // EXPECT is required here, since ASSERT does not compile in a function that returns a value.
    EXPECT_TRUE(window->wait_entered(count));
    return window->scripts();
  }

  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
  std::shared_ptr<qv::test::FakeHostWindow> window = std::make_shared<qv::test::FakeHostWindow>();
};

TEST_F(ScriptChannel, WaitingSnapshotsAndLevelsAreCoalescedToTheNewest) {
  busy();
  bridge->_eval_js(snap(1));
  bridge->_eval_js(snap(2));
  bridge->_eval_js(ms::mic_level_script(10, true, false));
  bridge->_eval_js(ms::mic_level_script(20, true, false));
  EXPECT_EQ(finish(3), (Scripts{feed("busy"), snap(2), ms::mic_level_script(20, true, false)}));
  // A marker behind everything else: being the fourth evaluation, it proves that no replaced
  // snapshot or level was still to come.
  bridge->_eval_js(feed("end"));
  EXPECT_EQ(finish(4).back(), feed("end"));
}

TEST_F(ScriptChannel, FeedScriptsGoBeforeAWaitingSnapshotEvenWhenTheyNameIt) {
  busy();
  // Pushed first but expected after both event scripts, because events go ahead of a waiting
  // snapshot.
  bridge->_eval_js(snap(1));
  const std::string tricky = feed("teammate said window.__qvSyncState && window.__qvSyncState({})");
  bridge->_eval_js(tricky);
  const std::string level_word = ms::page_script("__qvShowToast", {"__qvMicLevel", false});
  bridge->_eval_js(level_word);
  bridge->_eval_js(ms::mic_level_script(5, false, true));
  EXPECT_EQ(finish(5), (Scripts{feed("busy"), tricky, level_word, snap(1), ms::mic_level_script(5, false, true)}));
}

TEST_F(ScriptChannel, AFullFifoDropsItsOldestScript) {
  busy();
  // The "busy" script is already out, so these 65 meet an empty queue of 64 and number 0 is lost.
  // The window sees 1 + 64 = 65 scripts.
  for (int i = 0; i < 65; ++i) bridge->_eval_js(feed(std::to_string(i)));
  const Scripts got = finish(65);
  ASSERT_EQ(got.size(), 65u);
  for (int i = 1; i < 65; ++i) EXPECT_EQ(got[i], feed(std::to_string(i)));
}

TEST_F(ScriptChannel, AFailedEvaluationIsSkippedAndEmptyScriptsAreNeverEvaluated) {
  // The window records a script even when its evaluation fails, so the failing one still appears
  // in the list below.
  window->fail_when_containing("bozuk");
  bridge->_eval_js(feed("bozuk"));
  bridge->_eval_js("");
  bridge->_eval_js(feed("sağlam"));
  ASSERT_TRUE(window->wait_entered(2));
  // A short grace period, so that an empty script wrongly passed on would have time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(window->scripts(), (Scripts{feed("bozuk"), feed("sağlam")}));
  const auto threads = window->threads();
  // Evaluation happens on the dispatch thread, so a slow page does not hold up the caller.
  EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST_F(ScriptChannel, SimultaneousFirstScriptsStartOneDispatchThread) {
  std::atomic<int> ready{0};
  std::vector<std::thread> producers;
  for (int i = 0; i < 16; ++i) {
    producers.emplace_back([&, i] {
      // A start gate: all 16 threads spin until the last one has arrived, so their first scripts
      // compete to create the dispatch thread.
      ++ready;
      while (ready.load() < 16) std::this_thread::yield();
      bridge->_eval_js(feed(std::to_string(i)));
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(window->wait_entered(16));
  EXPECT_EQ(dispatch_threads(), 1);
  const auto threads = window->threads();
  // The name count shows one thread now; equal ids show that the same thread did all 16
  // evaluations.
  EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 16);
}

TEST_F(ScriptChannel, ShutdownDuringABlockedEvaluationDropsTheRestAndEndsTheThread) {
  busy();
  // Waits behind the held evaluation and must never reach the page.
  bridge->_eval_js(feed("after"));
  // Shutdown runs on another thread because it may have to wait for the held evaluation, which
  // this thread ends.
  std::thread closer([&] { bridge->shutdown(); });
  while (!P::_closed(*bridge).load()) std::this_thread::yield();
  const auto t0 = std::chrono::steady_clock::now();
  // Closing comes after the closed flag was seen. The other way round, the dispatch thread could
  // go on to "after" before shutdown had begun.
  window->close();  // the real window fails a waiting evaluation once it is gone
  closer.join();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.8);
  EXPECT_FALSE(P::_js_thread(*bridge).alive());
  bridge->_eval_js(feed("later"));
  EXPECT_EQ(window->scripts(), (Scripts{feed("busy")}));
  EXPECT_EQ(dispatch_threads(), 0);
}

TEST(ScriptChannelUnattached, DropsEveryScriptAndStartsNoThread) {
  qv::test::BridgeTestHome home;
  auto b = home.make();
  b->_eval_js(feed("x"));
  b->_eval_js(snap(1));
  // An invalid handle means the thread was never started, which is more than not running any more.
  EXPECT_FALSE(P::_js_thread(*b).valid());
  EXPECT_TRUE(P::_js_events(*b).empty());
  // Nothing may be kept for a later window either, so the queue and the snapshot slot both stay
  // empty.
  EXPECT_FALSE(P::_js_snapshot_pending(*b).has_value());
  b->shutdown();
}

TEST(ScriptChannelDirect, AnotherSinkIsEvaluatedOnTheCallersThreadAndNothingQueues) {
  qv::test::BridgeTestHome home;
  auto b = home.make();
  auto w = std::make_shared<qv::test::RecordingPageWindow>();
  b->attach_window(w);
  b->_eval_js(snap(1));
  b->_eval_js(snap(2));
  EXPECT_EQ(w->scripts(), (Scripts{snap(1), snap(2)}));  // both, at once: no coalescing here
  w->set_failing(true);
  // An exception from the window must not reach the code that pushed the script.
  EXPECT_NO_THROW(b->_eval_js(feed("x")));
  EXPECT_FALSE(P::_js_thread(*b).valid());
  b->shutdown();
  // The sink works again, so the script missing below can be explained only by the shutdown, not
  // by a failing window.
  w->set_failing(false);
  b->_eval_js(feed("closed"));
  EXPECT_EQ(w->scripts().size(), 2u);
}

}  // namespace
