// The hotkey engine end to end on the test display: the real hook library and key-state poller
// both see the player's key, the engine passes it on once, on the dispatch thread; the client's
// own push-to-talk stroke inside the synthetic-key marks passes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/daemon.h"
#include "relay_kit/ring_buffer.h"
#include "support/services.h"
#include "platform/keyboard_hook.h"
#include "sound_core/capture_engine.h"
#include "sound_core/hotkeys.h"
#include "sound_core/input_facility.h"
#include "sound_core/input_send.h"
#include "support/fake_keyboard.h"
#include "support/hotkey_x11_keys.h"
#include "support/thread_sleeps.h"

#include <X11/keysym.h>

namespace qv::sound_core {
namespace {

using qv::test::PlayerKeyboard;
using qv::test::wait_until;

// The test thread strokes keys on the X display while engine threads append what they saw to a
// mutex-guarded record of strings. The fixture builds the hook library, the scoped facility over
// it and then the engine, whose event callback and named callbacks write to that record. A test
// registers its keys, sends strokes and polls snapshots until the expected count is reached. Where
// extra reports matter, it then sleeps a little longer so that a late or duplicate one can still
// show.
struct Record {
  std::mutex mu;
  std::vector<std::string> events;     // "action key source"
  std::vector<std::string> callbacks;  // "name thread"
  void event(const std::string& a, const std::string& k, const std::string& s) {
    std::lock_guard l(mu);
    events.push_back(a + " " + k + " " + s);
  }
  // Reads the thread name inside the call, so the entry names the thread that ran the callback,
  // not the one that registered it.
  void callback(const std::string& name) {
    std::lock_guard l(mu);
    callbacks.push_back(name + " " + qv::current_daemon_name());
  }
  // Returns a copy made under the lock, so a test can compare it while engine threads still
  // append. Two calls are two separate snapshots.
  std::vector<std::string> get_events() {
    std::lock_guard l(mu);
    return events;
  }
  std::vector<std::string> get_callbacks() {
    std::lock_guard l(mu);
    return callbacks;
  }
};

class HotkeyEngineX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    lib = qv::win::make_x11_keyboard_hook_library();
    facility = std::make_unique<ScopedKeyboardFacility>(lib);
    LiveAudioCaptureEngine::Options o;
    o.ring_buffer = std::make_shared<relay_kit::AudioRingBuffer>(1024);
    o.on_hotkey_event = [this](auto& a, auto& k, auto& s) { rec.event(a, k, s); };
    engine = LiveAudioCaptureEngine::create(std::move(o));
    for (auto name : kHotkeyCallbackNames) {
      const std::string n(name);
      // The name is captured by value because the loop's string is gone by the time a key fires.
      callbacks[n] = [this, n] { rec.callback(n); };
    }
  }
  void TearDown() override {
    // Stops the dispatcher while the record and callbacks still exist. The null check covers a
    // SetUp that ended before the engine was made.
    if (engine) engine->_stop_hotkey_dispatcher();
  }

  // Declared first and so destroyed last: the engine's event callback holds a pointer to this
  // fixture and writes here.
  Record rec;
  std::shared_ptr<qv::win::KeyboardHookLibrary> lib;
  std::unique_ptr<ScopedKeyboardFacility> facility;
  std::shared_ptr<LiveAudioCaptureEngine> engine;
  std::map<std::string, std::function<void()>> callbacks;
  const std::map<std::string, std::string> defaults = {
      {"hotkey_voice_game", "M"}, {"hotkey_voice_chat", "N"},    {"hotkey_listen_team", "F11"}, {"hotkey_lang_cycle", "F6"},
      {"hotkey_callout", "F7"},   {"hotkey_screen_read", "F8"}, {"hotkey_ov_toggle", "F9"},    {"hotkey_ov_lock", "F10"},
  };
};

TEST_F(HotkeyEngineX11, PlayersPushToTalkFiresOnceOnTheDispatcher) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  ASSERT_TRUE(engine->register_dynamic_hotkeys(defaults, callbacks));
  // Eight bindings give ten hooks, so the count is not one per binding.
  EXPECT_EQ(engine->hotkey_hook_count(), 10u);
  EXPECT_TRUE(engine->win32_keypoll_active());
  EXPECT_TRUE(engine->are_hotkeys_healthy());

  PlayerKeyboard player;
  player.key(XK_m, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // both sources have reported
  player.key(XK_m, false);
  ASSERT_TRUE(wait_until([&] { return rec.get_callbacks().size() >= 2; }));
  // The wait above ends at two callbacks. This pause lets a second report of the same stroke
  // arrive, which the exact comparison would then catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(rec.get_callbacks(),
            (std::vector<std::string>{"on_ptt_down qv-hotkey-dispatch", "on_ptt_up qv-hotkey-dispatch"}));
  const auto events = rec.get_events();
  ASSERT_EQ(events.size(), 2u);
  // A search limited to position 0 is a prefix test. The source is left open because either the
  // hook or the poller may report first.
  EXPECT_EQ(events[0].rfind("ptt_down m ", 0), 0u) << events[0];
  EXPECT_EQ(events[1].rfind("ptt_up m ", 0), 0u) << events[1];

  player.tap(XK_F6);  // an action key, debounced across both sources
  ASSERT_TRUE(wait_until([&] { return rec.get_callbacks().size() >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rec.get_callbacks().back(), "on_cycle_target_lang qv-hotkey-dispatch");
  EXPECT_EQ(rec.get_callbacks().size(), 3u);
}

// Hooks that never report: the poller is the only source. While no key moves it sleeps (it
// used to wake every 18 ms); a key pressed after a long rest is still seen, and a stop ends
// the sleeping thread at once.
TEST_F(HotkeyEngineX11, PollerRestsWhileNoKeyMovesAndStillSeesThePlayer) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  auto silent = std::make_shared<qv::test::FakeKeyboardHookLibrary>();
  ScopedKeyboardFacility only_poller(silent);
  ASSERT_TRUE(engine->register_dynamic_hotkeys(defaults, callbacks));
  ASSERT_TRUE(engine->win32_keypoll_active());
  // Lets the sleeps of thread start-up pass before the baseline is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Linux keeps 15 characters of a thread name, hence the missing last letter; the daemon list
  // checked below holds the full name.
  const long before = qv::test::voluntary_sleeps("qv-win32-keypol");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Waking every 18 ms would add about 55 sleeps in this second, far above the limit of 5.
  EXPECT_LE(qv::test::voluntary_sleeps("qv-win32-keypol") - before, 5);

  PlayerKeyboard player;
  player.key(XK_m, true);
  // The key stays down until its press is recorded, since a poller that samples key state could
  // miss a shorter stroke.
  ASSERT_TRUE(wait_until([&] { return rec.get_events().size() >= 1; }));
  player.key(XK_m, false);
  ASSERT_TRUE(wait_until([&] { return rec.get_events().size() >= 2; }));
  EXPECT_EQ(rec.get_events(), (std::vector<std::string>{"ptt_down m win32_poll", "ptt_up m win32_poll"}));

  engine->unregister_hotkeys();  // waits 0.3 s at most for the thread
  const auto names = qv::running_daemon_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "qv-win32-keypoll"), 0);
}

TEST_F(HotkeyEngineX11, OwnStrokeInsideTheMarksPassesNothing) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  ASSERT_TRUE(engine->register_dynamic_hotkeys(defaults, callbacks));
  engine->begin_synthetic_key("M");
  ASSERT_TRUE(_press_or_release_ptt_key("m", true));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the poller sees it held
  ASSERT_TRUE(_press_or_release_ptt_key("m", false));
  engine->end_synthetic_key("M");
  // An absence can't be polled for, so a fixed pause after the end mark gives a late report time
  // to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_TRUE(rec.get_events().empty());
  EXPECT_TRUE(rec.get_callbacks().empty());
}

TEST_F(HotkeyEngineX11, FixedSetRunsOnTheListenerThread) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  auto cb = [this](const std::string& n) { return [this, n] { rec.callback(n); }; };
  ASSERT_TRUE(engine->register_hotkeys(" ", cb("down"), cb("up"), cb("loopback"), cb("overlay"), cb("lock")));
  PlayerKeyboard player;
  player.tap(XK_F8);
  player.tap(XK_F10);
  // Three callbacks are due: down and up from F8, then lock from F10.
  ASSERT_TRUE(wait_until([&] { return rec.get_callbacks().size() >= 3; }));
  EXPECT_EQ(rec.get_callbacks(), (std::vector<std::string>{"down qv-keyboard-listener", "up qv-keyboard-listener",
                                                           "lock qv-keyboard-listener"}));
  // The fixed set calls its callbacks without passing through the engine's event callback, unlike
  // the dynamic set.
  EXPECT_TRUE(rec.get_events().empty());
  engine->unregister_hotkeys();
  player.tap(XK_F8);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rec.get_callbacks().size(), 3u);
}

}  // namespace
}  // namespace qv::sound_core
