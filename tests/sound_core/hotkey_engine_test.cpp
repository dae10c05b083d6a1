// The hotkey engine on a fake clock, a fake hook library and scripted key states.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "common/clock.h"
#include "relay_kit/ring_buffer.h"
#include "sound_core/capture_engine.h"
#include "sound_core/hotkeys.h"
#include "sound_core/input_facility.h"
#include "support/fake_keyboard.h"

namespace qv::sound_core {
namespace {

using qv::test::FakeKeyboardHookLibrary;
using qv::test::FakeKeyboardInput;
using Kind = qv::win::KeyboardHookLibrary::Kind;

// Opens the engine's hotkey state to the tests.
class Engine : public LiveAudioCaptureEngine {
 public:
  using LiveAudioCaptureEngine::LiveAudioCaptureEngine;
  using LiveAudioCaptureEngine::_hotkey_stop;
  using LiveAudioCaptureEngine::_hotkey_worker;
  using LiveAudioCaptureEngine::_mic_active;
  using LiveAudioCaptureEngine::_win32_poll_thread;
  using LiveAudioCaptureEngine::_win32_ptt_specs;
  using LiveAudioCaptureEngine::_win32_toggle_specs;
};

// Keeps each reported event as one "action key source" string. The lock is needed because events
// come from the test thread, when it calls the enqueue methods itself, and from the poller's
// thread. get() returns a copy, so comparisons run without the lock.
struct Events {
  std::mutex mu;
  std::vector<std::string> list;
  void add(const std::string& a, const std::string& k, const std::string& s) {
    std::lock_guard l(mu);
    list.push_back(a + " " + k + " " + s);
  }
  std::vector<std::string> get() {
    std::lock_guard l(mu);
    return list;
  }
};

// Measures real time, not the fixture's fake clock: the engine's threads really run, while the
// fake clock only moves when a test advances it.
bool eventually(const std::function<bool()>& pred, double seconds = 3.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Member order matters here. The clock, keyboard and hook library overrides come before the
// engine, so they are in place when it is built and outlast it on destruction; events and cb also
// precede it because its callbacks use them.
class HotkeyEngine : public ::testing::Test {
 protected:
  std::shared_ptr<Engine> make_engine(bool with_events = true) {
    LiveAudioCaptureEngine::Options o;
    o.ring_buffer = std::make_shared<relay_kit::AudioRingBuffer>(1024);
    if (with_events) o.on_hotkey_event = [this](auto& a, auto& k, auto& s) { events.add(a, k, s); };
    return std::make_shared<Engine>(std::move(o));
  }
  // Unregistering ends the hooks and the poller while the fake keyboard and the event list still
  // exist; the stop flag then lets the dispatcher leave its loop.
  void TearDown() override {
    engine->unregister_hotkeys();
    engine->_hotkey_stop.set();
  }

  FakeClock clock{1000.0};
  ScopedClockOverride clock_override{clock};
  FakeKeyboardInput input;
  qv::win::ScopedKeyboardInputOverride input_override{input};
  std::shared_ptr<FakeKeyboardHookLibrary> lib = std::make_shared<FakeKeyboardHookLibrary>();
  ScopedKeyboardFacility facility{lib};
  Events events;
  // Atomic because cb runs on the dispatcher's thread while the test thread reads the count.
  std::atomic<int> fired{0};
  std::function<void()> cb = [this] { ++fired; };
  std::shared_ptr<Engine> engine = make_engine();
};

// One step of an event script: at time t (seconds after the start) an entry operation.
struct Step {
  double t;
  enum Op { Press, Release, Toggle, BeginSynth, EndSynth, MicOpen, MicClose } op;
  std::string source = "keyboard_hook";
};

// No dispatcher is started here: events are reported on the calling thread inside the enqueue
// calls, so the list is complete once a script has run and no waiting is needed.
TEST_F(HotkeyEngine, EventScripts) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> want;
  };
  const std::string hook = "keyboard_hook", poll = "win32_poll";
  // The times sit just on either side of each limit. A toggle with 0.3 s debounce is dropped at
  // 0.29 and accepted at 0.31. With the mic open, repeated presses are held back at 5 and 14.99 s
  // and pass at 15.0 s. A synthetic key that ends at 1.0 keeps a 0.12 s tail, so 1.119 is dropped
  // and 1.12 passes. A filtered release gives no event, and the press at 1.0 in that script lies
  // past the tail that ends at 0.42.
  Case cases[] = {
      {"hook and poller 30 ms apart", {{0, Step::Press}, {0.03, Step::Press, poll}}, {"ptt_down m keyboard_hook"}},
      {"same source twice, mic closed", {{0, Step::Press}, {0.03, Step::Press}},
       {"ptt_down m keyboard_hook", "ptt_down m keyboard_hook"}},
      {"held while the mic is open", {{0, Step::MicOpen}, {0, Step::Press}, {5, Step::Press}, {14.99, Step::Press}, {15.0, Step::Press}},
       {"ptt_down m keyboard_hook", "ptt_down m keyboard_hook"}},
      {"toggle debounce", {{0, Step::Toggle}, {0.29, Step::Toggle}, {0.31, Step::Toggle}},
       {"hotkey m keyboard_hook", "hotkey m keyboard_hook"}},
      {"synthetic tail", {{0, Step::BeginSynth}, {0.01, Step::Press}, {1.0, Step::EndSynth}, {1.119, Step::Toggle}, {1.12, Step::Toggle}},
       {"hotkey m keyboard_hook"}},
      {"own release clears the press", {{0, Step::Press}, {0.1, Step::BeginSynth}, {0.2, Step::Release}, {0.3, Step::EndSynth}, {1.0, Step::Press}},
       {"ptt_down m keyboard_hook", "ptt_down m keyboard_hook"}},
      {"release without press, mic open", {{0, Step::MicOpen}, {0, Step::Release}, {0.2, Step::Release}, {0.5, Step::Release}},
       {"ptt_up m keyboard_hook", "ptt_up m keyboard_hook"}},
      {"release without press, mic closed", {{0, Step::Release}}, {}},
  };
  for (const auto& c : cases) {
    // A new engine for each script, so debounce times, synthetic marks and the mic flag of one
    // case cannot affect the next.
    auto e = make_engine();
    events.list.clear();
    const double start = clock.now();
    for (const auto& s : c.steps) {
      // Script times are absolute but advance() takes a difference. With a start of 1000, a step
      // at 0.03 moves the clock from 1000 to 1000.03, and a second step at the same time moves it
      // by 0. The clock runs on between cases, hence the start read for each.
      clock.advance(start + s.t - clock.now());
      switch (s.op) {
        case Step::Press: e->_enqueue_ptt_press("m", cb, s.source); break;
        case Step::Release: e->_enqueue_ptt_release("m", cb, s.source); break;
        case Step::Toggle: e->_enqueue_toggle_hotkey("m", cb, 0.3, s.source); break;
        // The begin uses " M ", the end "M" and the events "m": all three must meet the same mark,
        // so names are trimmed and compared without case.
        case Step::BeginSynth: e->begin_synthetic_key(" M "); break;
        case Step::EndSynth: e->end_synthetic_key("M"); break;
        // Sets the flag directly, so the mic-open rules are exercised without any capture running.
        case Step::MicOpen: e->_mic_active.store(true); break;
        case Step::MicClose: e->_mic_active.store(false); break;
      }
    }
    EXPECT_EQ(events.get(), c.want) << c.what;
  }
}

TEST_F(HotkeyEngine, SyntheticMarks) {
  // A negative tail leaves no mark behind, so the key counts as real at once.
  engine->end_synthetic_key("f6", -1.0);
  EXPECT_FALSE(engine->_is_synthetic_key_active("f6"));
  engine->end_synthetic_key("f7");  // without a begin: a tail all the same
  EXPECT_TRUE(engine->_is_synthetic_key_active("F7"));
  // The second argument is the moment asked about. The tail excludes its own end: at exactly 0.12
  // s the key is no longer synthetic.
  EXPECT_FALSE(engine->_is_synthetic_key_active("f7", clock.now() + 0.12));
  // A name that is blank after trimming is ignored and must not leave a mark under an empty key.
  engine->begin_synthetic_key("  ");
  EXPECT_FALSE(engine->_is_synthetic_key_active(" "));
  engine->begin_synthetic_key("m");
  engine->begin_synthetic_key("m");
  engine->end_synthetic_key("m", 0.0);
  EXPECT_FALSE(engine->_is_synthetic_key_active("m"));  // a mark, not a count
}

TEST_F(HotkeyEngine, QueueBoundAndStop) {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  engine->register_dynamic_hotkeys({}, {});  // starts the dispatcher
  std::atomic<bool> busy{false};
  // Holds the dispatcher inside a callback, so nothing is taken from the queue while it is being
  // filled.
  engine->_enqueue_hotkey_cb([&] {
    busy = true;
    open.wait();
  });
  // The blocking entry must have left the queue before the filling starts; otherwise it would
  // still take one of the 64 places and one callback fewer would fit.
  ASSERT_TRUE(eventually([&] { return busy.load(); }));
  // Each key is different, so the debounce drops none although the fake clock stands still. All 65
  // are reported, but the queue holds 64 and the last callback is lost.
  for (int i = 0; i < 65; ++i) engine->_enqueue_toggle_hotkey("k" + std::to_string(i), cb, 0.3);
  EXPECT_EQ(events.get().size(), 65u);
  gate.set_value();
  ASSERT_TRUE(eventually([&] { return fired.load() == 64; }));
  // Gives a 65th callback the chance to run, since the wait above already ended at 64.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fired.load(), 64);

  // An exception must not end the dispatcher: the callback queued after it still runs and brings
  // the count from 64 to 65.
  engine->_enqueue_hotkey_cb([] { throw std::runtime_error("ignored"); });
  engine->_enqueue_hotkey_cb(cb);
  ASSERT_TRUE(eventually([&] { return fired.load() == 65; }));

  // Once the flag is set the enqueue methods return before they report, so not even an event
  // appears.
  engine->_hotkey_stop.set();
  events.list.clear();
  engine->_enqueue_ptt_press("x", cb);
  engine->_enqueue_ptt_release("x", cb);
  engine->_enqueue_toggle_hotkey("x", cb);
  EXPECT_TRUE(events.get().empty());
}

// What the event callback hands over runs on the reporting thread after the callback is queued:
// the callback can start while it runs.
TEST_F(HotkeyEngine, HandedOverWorkFollowsTheQueuedCallback) {
  std::promise<void> started;
  std::shared_future<void> callback_started = started.get_future().share();
  std::atomic<bool> saw_callback{false}, on_reporting_thread{false};
  const std::thread::id caller = std::this_thread::get_id();
  LiveAudioCaptureEngine::Options o;
  o.ring_buffer = std::make_shared<relay_kit::AudioRingBuffer>(1024);
  o.on_hotkey_event = [&](auto&, auto&, auto&) {
    LiveAudioCaptureEngine::after_hotkey_handover([&] {
      on_reporting_thread = std::this_thread::get_id() == caller;
      // Waits for the queued callback from within the enqueue call. If the callback were only
      // queued after this work, the wait would run out after 3 s and the flag would stay false.
      saw_callback = callback_started.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    });
  };
  auto e = std::make_shared<Engine>(std::move(o));
  ASSERT_TRUE(e->register_dynamic_hotkeys({}, {}));  // starts the dispatcher
  e->_enqueue_ptt_press("m", [&] { started.set_value(); });
  // The handed-over work has finished by the time the enqueue call returns, so both flags can be
  // read without waiting.
  EXPECT_TRUE(saw_callback.load()) << "the handed-over work ran before the callback was queued";
  EXPECT_TRUE(on_reporting_thread.load());
  e->unregister_hotkeys();
  e->_hotkey_stop.set();

  bool ran = false;
  LiveAudioCaptureEngine::after_hotkey_handover([&] { ran = true; });
  EXPECT_TRUE(ran) << "outside a report the work runs at once";
}

TEST_F(HotkeyEngine, NoEventCallbackStillQueues) {
  auto quiet = make_engine(false);
  quiet->register_dynamic_hotkeys({}, {});
  quiet->_enqueue_toggle_hotkey("f6", cb);
  EXPECT_TRUE(eventually([&] { return fired.load() == 1; }));
  // TearDown only handles the fixture's own engine, so this one's dispatcher is told to stop here.
  quiet->_hotkey_stop.set();
}

// Puts the same callback under every known name, so one counter sees each binding that fires.
std::map<std::string, std::function<void()>> all_callbacks(std::function<void()> cb) {
  std::map<std::string, std::function<void()>> m;
  for (auto name : kHotkeyCallbackNames) m[std::string(name)] = cb;
  return m;
}

const std::map<std::string, std::string> kDefaults = {
    {"hotkey_voice_game", "M"}, {"hotkey_voice_chat", "N"},    {"hotkey_listen_team", "F11"}, {"hotkey_lang_cycle", "F6"},
    {"hotkey_callout", "F7"},   {"hotkey_screen_read", "F8"}, {"hotkey_ov_toggle", "F9"},    {"hotkey_ov_lock", "F10"},
};

TEST_F(HotkeyEngine, RegistersTheDefaults) {
  EXPECT_TRUE(engine->register_dynamic_hotkeys(kDefaults, all_callbacks(cb)));
  std::vector<std::string> regs;
  for (const auto& r : lib->registrations()) regs.push_back(r.op + " " + r.name);
  EXPECT_EQ(regs, (std::vector<std::string>{"press m", "release m", "press n", "release n", "hotkey f11", "hotkey f6",
                                            "hotkey f7", "hotkey f8", "hotkey f9", "hotkey f10"}));
  // Two push-to-talk keys take a press and a release hook each, and six toggles take one each: 2 *
  // 2 + 6 = 10.
  EXPECT_EQ(engine->hotkey_hook_count(), 10u);
  ASSERT_EQ(engine->_win32_ptt_specs.size(), 2u);
  // 77 is the virtual key code of M.
  EXPECT_EQ(engine->_win32_ptt_specs[0]->vks, std::vector<int>{77});
  ASSERT_EQ(engine->_win32_toggle_specs.size(), 6u);
  // Specs follow the registration order, F11 first, so index 1 is F6, the language key with its
  // own shorter debounce.
  EXPECT_DOUBLE_EQ(engine->_win32_toggle_specs[1]->debounce_sec, 0.14);
  EXPECT_TRUE(engine->win32_keypoll_active());
  EXPECT_TRUE(engine->are_hotkeys_healthy());

  lib->fire_press("m");
  lib->fire_press("m");  // the same source again with the mic closed fires again
  lib->fire_hotkey("f6");
  EXPECT_TRUE(eventually([&] { return fired.load() == 3; }));

  // Registering again replaces the earlier set; were the old hooks kept, the library would now
  // hold 20 and each key would fire twice.
  EXPECT_TRUE(engine->register_dynamic_hotkeys(kDefaults, all_callbacks(cb)));
  EXPECT_EQ(lib->registrations().size(), 10u);  // one set after two registrations
  engine->unregister_hotkeys();
  EXPECT_TRUE(lib->registrations().empty());
  EXPECT_EQ(engine->hotkey_hook_count(), 0u);
  // Unregistering with nothing registered must be harmless; TearDown does it again after this.
  engine->unregister_hotkeys();
}

TEST_F(HotkeyEngine, BindingEdges) {
  // Chat key equal to the game key after normalisation: one binding.
  EXPECT_TRUE(engine->register_dynamic_hotkeys({{"hotkey_voice_game", " m "}, {"hotkey_voice_chat", "M"}}, all_callbacks(cb)));
  // The two are the press and the release hook of the one binding that is left.
  EXPECT_EQ(lib->registrations().size(), 2u);

  // Only one push-to-talk callback: not attempted; result true (nothing attempted).
  EXPECT_TRUE(engine->register_dynamic_hotkeys({{"hotkey_voice_game", "m"}}, {{"on_ptt_down", cb}}));
  EXPECT_TRUE(lib->registrations().empty());

  // A refused name that resolves to virtual keys: polled, so true.
  lib->refuse_hotkey = {"f6"};
  EXPECT_TRUE(engine->register_dynamic_hotkeys({{"hotkey_lang_cycle", "F6"}}, all_callbacks(cb)));
  EXPECT_TRUE(engine->win32_keypoll_active());
  // Refused and without virtual keys: false.
  lib->refuse_hotkey = {"bogus"};
  EXPECT_FALSE(engine->register_dynamic_hotkeys({{"hotkey_lang_cycle", "bogus"}}, all_callbacks(cb)));

  // The release hook fails: the press hook goes again, the binding stays.
  lib->refuse_release = {"m"};
  // The name has a virtual key, so the poller carries the binding and the result is true although
  // no hook is left. A lone press hook would report presses that never get a release.
  EXPECT_TRUE(engine->register_dynamic_hotkeys({{"hotkey_voice_game", "m"}}, all_callbacks(cb)));
  EXPECT_TRUE(lib->registrations().empty());
  EXPECT_EQ(engine->hotkey_hook_count(), 0u);
  EXPECT_EQ(engine->_win32_ptt_specs.size(), 1u);
}

TEST_F(HotkeyEngine, NonTextSettingTurnsOnlyItsBindingOff) {
  nlohmann::ordered_json settings = {{"hotkey_voice_game", "M"}, {"hotkey_callout", 5}, {"hotkey_ov_lock", "F10"},
                                     {"hotkey_game_ptt", "v"}};
  const auto bindings = hotkey_bindings_from_settings(settings);
  // The number 5 is dropped because it is not text, and hotkey_game_ptt because it is not a
  // binding name; the other entries survive.
  EXPECT_EQ(bindings, (std::map<std::string, std::string>{{"hotkey_voice_game", "M"}, {"hotkey_ov_lock", "F10"}}));
  EXPECT_TRUE(engine->register_dynamic_hotkeys(bindings, all_callbacks(cb)));
  // M takes a press and a release hook and F10 takes one.
  EXPECT_EQ(lib->registrations().size(), 3u);
  EXPECT_TRUE(engine->win32_keypoll_active());
}

TEST_F(HotkeyEngine, FacilityKinds) {
  {
    ScopedKeyboardFacility none{nullptr};
    EXPECT_FALSE(engine->register_dynamic_hotkeys(kDefaults, all_callbacks(cb)));
    // Without a hook library the registration gives up before it starts the dispatcher, so no
    // thread is left waiting for keys that cannot come.
    EXPECT_FALSE(engine->_hotkey_worker.valid());
    EXPECT_FALSE(engine->are_hotkeys_healthy());
  }
  auto replacement = std::make_shared<FakeKeyboardHookLibrary>(Kind::Replacement);
  ScopedKeyboardFacility f{replacement};
  EXPECT_TRUE(engine->register_dynamic_hotkeys(kDefaults, all_callbacks(cb)));
  // With a replacement library the virtual key specs are still filled in, but no poller thread is
  // started on them.
  EXPECT_FALSE(engine->win32_keypoll_active());
  EXPECT_FALSE(engine->_win32_poll_thread.valid());
  EXPECT_EQ(engine->_win32_ptt_specs.size(), 2u);
  EXPECT_TRUE(engine->are_hotkeys_healthy());
  // A handle the replacement refuses to unhook goes through remove_hotkey.
  replacement->refuse_unhook = {replacement->registrations().front().handle};
  // Unhooked here while the replacement is still the active facility. TearDown runs after the
  // override has ended and then finds nothing left to remove.
  engine->unregister_hotkeys();
  EXPECT_TRUE(replacement->registrations().empty());
}

TEST_F(HotkeyEngine, HealthCascade) {
  EXPECT_FALSE(engine->are_hotkeys_healthy());  // no dispatcher
  struct Case {
    const char* what;
    bool poller;
    // The three values say whether a listener exists, whether it is listening and whether its
    // thread is alive. A missing value counts as unknown and does not make the hotkeys unhealthy,
    // but a plain false does. A running poller settles the answer before any of them is looked at.
    qv::win::KeyboardHookLibrary::ListenerState state;
    bool want;
  } cases[] = {
      {"poller running, listener dead", true, {true, false, false}, true},
      {"listening, thread alive", false, {true, true, true}, true},
      {"not listening", false, {true, false, true}, false},
      {"thread dead", false, {true, true, false}, false},
      {"no listener", false, {false, std::nullopt, std::nullopt}, true},
      {"no listening state, no thread", false, {true, std::nullopt, std::nullopt}, true},
  };
  for (const auto& c : cases) {
    lib->state = c.state;
    // "7" has a virtual key (polled); "é" has none.
    EXPECT_TRUE(engine->register_dynamic_hotkeys({{"hotkey_callout", c.poller ? "7" : "é"}}, all_callbacks(cb)));
    EXPECT_EQ(engine->are_hotkeys_healthy(), c.want) << c.what;
  }
  EXPECT_TRUE(engine->register_dynamic_hotkeys({}, all_callbacks(cb)));
  EXPECT_FALSE(engine->are_hotkeys_healthy());  // no hooks, no poller
}

// A plain key fires only while no other modifier is held, and a combination needs all its parts.
// The codes are virtual keys: 77 is M, 17 Ctrl, 18 Alt and 163 the right Ctrl. Right Ctrl is held
// together with the general code 17, which counts as a foreign modifier, so that binding does not
// fire; Ctrl by itself does.
TEST_F(HotkeyEngine, PollerModifierTable) {
  struct Case {
    const char* what;
    std::string key;
    std::vector<int> held;
    bool fires;
  } cases[] = {
      {"m alone", "m", {77}, true},
      {"m with ctrl", "m", {77, 17}, false},
      {"m with alt", "m", {77, 18}, false},
      {"right ctrl never", "right ctrl", {163, 17}, false},
      {"ctrl+m", "ctrl+m", {17, 77}, true},
      {"ctrl alone", "ctrl", {17}, true},
      {"shift+m needs both", "shift+m", {77}, false},
  };
  for (const auto& c : cases) {
    // Each case gets its own keyboard, so no key stays down from the case before.
    FakeKeyboardInput keys;
    qv::win::ScopedKeyboardInputOverride o{keys};
    for (int vk : c.held) keys.set_down(vk, true);  // held at start: reported as a new press
    events.list.clear();
    ASSERT_TRUE(engine->register_dynamic_hotkeys({{"hotkey_callout", c.key}}, all_callbacks(cb)));
    // A case that must not fire uses up the whole 0.15 s, which keeps the table quick but still
    // leaves the poller real time to scan.
    const bool fired_press = eventually([&] { return !events.get().empty(); }, 0.15);
    EXPECT_EQ(fired_press, c.fires) << c.what;
    if (c.fires) {
      EXPECT_EQ(events.get().front(), "hotkey " + c.key + " win32_poll") << c.what;
    }
    // Ends the poller before keys goes out of scope at the end of this pass, since the poller
    // reads it.
    engine->unregister_hotkeys();
  }
}

TEST_F(HotkeyEngine, PollerPushToTalkPressAndRelease) {
  FakeKeyboardInput keys;
  qv::win::ScopedKeyboardInputOverride o{keys};
  ASSERT_TRUE(engine->register_dynamic_hotkeys({{"hotkey_voice_game", "m"}}, all_callbacks(cb)));
  keys.set_down(77, true);
  ASSERT_TRUE(eventually([&] { return events.get().size() == 1; }));
  // The fake clock stands still on its own, so without this step the release would fall in the
  // same instant as the press.
  clock.advance(1.0);
  keys.set_down(17, true);  // Ctrl while m is held reads as a release
  ASSERT_TRUE(eventually([&] { return events.get().size() == 2; }));
  EXPECT_EQ(events.get(), (std::vector<std::string>{"ptt_down m win32_poll", "ptt_up m win32_poll"}));
  engine->unregister_hotkeys();  // the poller reads `keys`: end it first
}

TEST_F(HotkeyEngine, OldPollerStuckPastTheJoinNeverScansAgain) {
  FakeKeyboardInput keys;
  qv::win::ScopedKeyboardInputOverride o{keys};
  std::promise<void> release_gate;
  std::shared_future<void> gate = release_gate.get_future().share();
  std::atomic<bool> stuck{false};
  std::atomic<std::thread::id> old_thread{};
  std::atomic<int> old_scans_after{0};
  std::atomic<bool> second_started{false};
  // Runs on whichever poller thread reads a key. The exchange lets only the first call block, so
  // the second poller passes straight through; after that, reads by the old thread are counted.
  keys.on_key_state = [&](int) {
    if (!stuck.exchange(true)) {
      old_thread = std::this_thread::get_id();
      gate.wait();
      return;
    }
    if (second_started && std::this_thread::get_id() == old_thread.load()) ++old_scans_after;
  };
  ASSERT_TRUE(engine->register_dynamic_hotkeys({{"hotkey_callout", "m"}}, all_callbacks(cb)));
  ASSERT_TRUE(eventually([&] { return stuck.load(); }));
  // A copy of the handle, because the next registration replaces the engine's own and the old
  // thread could then no longer be waited for.
  const DaemonHandle old_poller = engine->_win32_poll_thread;
  // The next registration's stop waits 0.3 s for the stuck thread, then starts a new one.
  ASSERT_TRUE(engine->register_dynamic_hotkeys({{"hotkey_callout", "m"}}, all_callbacks(cb)));
  // Set before the gate opens, so that any later read by the old thread is counted.
  second_started = true;
  release_gate.set_value();
  // Time for the freed thread to scan again if it wrongly took the new poller's run for its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(old_scans_after.load(), 0);
  EXPECT_TRUE(old_poller.wait_for(1.0));
  engine->unregister_hotkeys();  // both pollers read `keys` and the gate: end them first
}

TEST_F(HotkeyEngine, FixedSet) {
  struct Case {
    const char* what;
    std::string ptt_key;
    std::string want_ptt;
  } cases[] = {{"empty", "", "f8"}, {"blank", "  ", "f8"}, {"letter between blanks", " Q ", "q"}};
  // An empty or blank push-to-talk key falls back to F8; any other is trimmed and lower-cased, so
  // " Q " registers "q". Each pass also replaces the set of the one before, or the list would grow
  // past five.
  for (const auto& c : cases) {
    ASSERT_TRUE(engine->register_hotkeys(c.ptt_key, cb, cb, cb, cb, cb)) << c.what;
    std::vector<std::string> regs;
    for (const auto& r : lib->registrations()) regs.push_back(r.op + " " + r.name);
    EXPECT_EQ(regs, (std::vector<std::string>{"hotkey f6", "hotkey f9", "hotkey f10", "press " + c.want_ptt,
                                              "release " + c.want_ptt}))
        << c.what;
  }
  // Straight on the hook's thread: no dispatcher, no event, no debounce, no synthetic filter.
  engine->begin_synthetic_key("f6");
  lib->fire_hotkey("f6");
  lib->fire_hotkey("f6");
  lib->fire_press("q");
  // Two presses of F6 at the same fake time and one of Q, the key left by the last case: a
  // debounce or the synthetic mark would have lowered the count. No waiting is needed, as the
  // callbacks run inside the fire calls.
  EXPECT_EQ(fired.load(), 3);
  EXPECT_TRUE(events.get().empty());
  EXPECT_FALSE(engine->_hotkey_worker.valid());
  EXPECT_FALSE(engine->are_hotkeys_healthy());
  EXPECT_FALSE(engine->win32_keypoll_active());

  // The third hook fails: the two made before it go again.
  lib->refuse_hotkey = {"f10"};
  EXPECT_FALSE(engine->register_hotkeys("m", cb, cb, cb, cb, cb));
  EXPECT_TRUE(lib->registrations().empty());
  EXPECT_EQ(engine->hotkey_hook_count(), 0u);

  ScopedKeyboardFacility none{nullptr};
  EXPECT_FALSE(engine->register_hotkeys("m", cb, cb, cb, cb, cb));
}

TEST_F(HotkeyEngine, DispatcherStopAndRevival) {
  ASSERT_TRUE(engine->register_dynamic_hotkeys(kDefaults, all_callbacks(cb)));
  // Copied so that this thread can still be waited for after the engine has dropped or replaced
  // its handle.
  const DaemonHandle first = engine->_hotkey_worker;
  engine->_stop_hotkey_dispatcher();
  EXPECT_TRUE(lib->registrations().empty());  // unregistered first
  EXPECT_FALSE(engine->win32_keypoll_active());
  // The limit of 0.1 s is shorter than the dispatcher's own 0.5 s wait, so passing shows that it
  // was woken and did not just time out.
  EXPECT_TRUE(first.wait_for(0.1));           // the sentinel ended it at once
  EXPECT_FALSE(engine->are_hotkeys_healthy());
  engine->_enqueue_hotkey_cb(cb);
  engine->_enqueue_ptt_press("m", cb);
  EXPECT_TRUE(events.get().empty());

  // A full queue drops the sentinel: the flag still ends the thread within its 0.5 s wait.
  ASSERT_TRUE(engine->register_dynamic_hotkeys(kDefaults, all_callbacks(cb)));
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  engine->_enqueue_hotkey_cb([open] { open.wait(); });
  // 70 entries exceed the 64 places, so the queue is full and the sentinel finds no room.
  for (int i = 0; i < 70; ++i) engine->_enqueue_hotkey_cb(cb);
  const DaemonHandle second = engine->_hotkey_worker;
  // The stop runs on its own thread because the dispatcher is still held by the gate, which only
  // this thread opens.
  std::thread stopper([&] { engine->_stop_hotkey_dispatcher(); });
  // Lets the stopper set the flag before the gate opens. If the gate opened first, the dispatcher
  // would start on the queued callbacks and the count at the end would not be 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gate.set_value();
  stopper.join();
  EXPECT_TRUE(second.wait_for(1.0));
  // Also covers the callback enqueued while the engine was stopped: the revived dispatcher must
  // not run it either.
  EXPECT_EQ(fired.load(), 0);  // queued entries never run once the flag is set
}

}  // namespace
}  // namespace qv::sound_core
