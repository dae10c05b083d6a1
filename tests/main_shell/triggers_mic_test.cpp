// The run switch, the voice and chat keys in their three modes, and the listen snippet, over the
// fake capture engine and overlay host.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

#include "common/daemon.h"
#include "trigger_fixture.h"

namespace {

using qv::json;
using qv::test::eventually;
using qv::test::small_wav;
using Calls = std::vector<std::string>;

// These tests call the bridge's key and run entry points directly and compare three traces: the
// JSON reply, the engine and overlay calls journalled since the last new_calls(), and the QA
// records. Settings are stored before the press that has to read them, and bridge state is read or
// forced through P. A take is scripted into the engine before the call that closes it, because
// closing is what delivers it. The snippet tests swap in a stepped clock, so a timer ends only
// when the test advances time, and they watch the timer threads by name.
class Triggers : public qv::test::TriggerFixture {
 protected:
  bool has_snippet_thread() {
    const auto names = qv::running_daemon_names();
    return std::find(names.begin(), names.end(), "qv-listen-snippet") != names.end();
  }
  // The QA "ptt_down" records without the foreground keys.
  std::vector<json> press_records() {
    // Which window is in front depends on the machine running the test, so its three keys are cut
    // and the rest can be compared exactly.
    std::vector<json> out;
    for (json d : qa("ptt_down")) {
      for (const char* k : {"fg_exe", "fg_title", "is_game"}) d.erase(k);
      out.push_back(d);
    }
    return out;
  }
};

TEST_F(Triggers, SignedOutOrUpgradeRefusesSilentlyAndTouchesNothing) {
  const std::vector<std::pair<const char*, std::function<json(B&)>>> ops = {
      {"toggle_running", [](B& b) { return b.toggle_running(); }},
      {"ptt_down", [](B& b) { return b.ptt_down(); }},
      {"ptt_chat_down", [](B& b) { return b.ptt_chat_down(); }},
      {"trigger_listen_snippet", [](B& b) { return b.trigger_listen_snippet(); }},
  };
  const std::string token = P::session_token(b()).load();
  // State 0 has an empty token and no upgrade demand; state 1 has the token back but demands an
  // upgrade. Each refusal is thus caused by one check alone.
  for (int state = 0; state < 2; ++state) {
    P::session_token(b()).store(state == 0 ? "" : token);
    P::must_upgrade(b()).store(state == 1);
    // Consent is withheld in both states, so an operation that asked for it before the other two
    // checks would show up as a dialog call.
    P::voice_consent_accepted(b()).store(false);
    new_calls();
    for (const auto& [name, op] : ops) {
      EXPECT_EQ(op(b()), json({{"ok", false}})) << name << " state " << state;
      EXPECT_EQ(new_calls(), Calls{}) << name;
    }
    EXPECT_FALSE(P::running(b()).load());
    EXPECT_FALSE(P::_snippet_active(b()).load());
    EXPECT_TRUE(page_calls("__qvOpenVoiceConsent").empty()) << "the consent is asked only after both checks";
    b().ptt_up();  // the release has no gate
    EXPECT_EQ(new_calls(), Calls{"engine.stop_mic_capture"});
  }
}

TEST_F(Triggers, MissingConsentOpensTheDialogOnceButSwitchingOffNeedsNone) {
  P::voice_consent_accepted(b()).store(false);
  new_calls();
  const json refusal = {{"ok", false}, {"requires_voice_consent", true}, {"error", "Mikrofon ve ses işleme rızası gerekli."}};
  EXPECT_EQ(b().ptt_down(), refusal);
  EXPECT_EQ(page_calls("__qvOpenVoiceConsent").size(), 1u);
  EXPECT_EQ(new_calls(), Calls{});
  EXPECT_EQ(b().toggle_running(), refusal);
  EXPECT_FALSE(P::running(b()).load());

  // The run is forced on here because toggle_running() would refuse to start it without consent.
  // The dialog count below stays at two, one for each refusal above, so switching off added none.
  P::running(b()).store(true);
  EXPECT_EQ(b().toggle_running(), json({{"ok", true}, {"running", false}}));
  EXPECT_EQ(page_calls("__qvOpenVoiceConsent").size(), 2u);
}

TEST_F(Triggers, ActivationModeIsTheStoredTextStrippedAndLowered) {
  const std::vector<std::pair<json, bool>> cases = {  // stored value, read as toggle
      {nullptr, false}, {"", false}, {" PTT ", false}, {" Toggle\t", true}, {"TOGGLE", true}, {false, false}};
  for (const auto& [stored, toggle] : cases) {
    set_config("mic_activation_mode", stored);
    // The previous press left the microphone open. Without this reset the press for "TOGGLE",
    // coming after the one for " Toggle", would close that take instead of opening one, and back()
    // would show an old capture.
    engine->mic_active_flag.store(false);
    const json reply = b().ptt_down();
    EXPECT_EQ(reply.contains("toggled"), toggle) << stored;
    EXPECT_EQ(engine->mic_captures().back().auto_stop_on_silence, toggle) << stored;
  }
}

TEST_F(Triggers, PushToTalkTakeOpensWithoutTheRunAndAChatPressMidTakeMakesItAChatTake) {
  set_config("mic_activation_mode", "ptt");
  new_calls();
  EXPECT_EQ(b().ptt_down(), json({{"ok", true}}));
  EXPECT_EQ(new_calls(), (Calls{"engine.mark_user_activity", "engine.start_mic_capture"}));
  EXPECT_FALSE(engine->mic_captures().back().auto_stop_on_silence);
  // In this mode the release ends the take, so no silence limit is passed to the engine.
  EXPECT_FALSE(engine->mic_captures().back().silence_timeout_sec.has_value());
  EXPECT_FALSE(P::running(b()).load());
  EXPECT_FALSE(P::_ptt_chat_only(b()).load());

  // The take opened by the voice key is still running; this press turns it into a chat take, and
  // the single utterance below carries chat_only although the voice key opened it.
  EXPECT_EQ(b().ptt_chat_down(), json({{"ok", true}}));
  EXPECT_TRUE(P::_ptt_chat_only(b()).load());
  engine->script_take(small_wav(), 1.5);
  b().ptt_chat_up();
  EXPECT_FALSE(P::_ptt_chat_only(b()).load());
  const auto takes = qa("mic_utterance");
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_EQ(takes[0], json({{"dur_sec", 1.5}, {"chat_only", true}}));

  const auto presses = qa("ptt_down");
  ASSERT_EQ(presses.size(), 2u);
  // The order is checked as well: the list is not alphabetical, so the record must keep its keys
  // in the order they were written.
  std::vector<std::string> keys;
  for (const auto& item : presses[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "trigger", "fg_exe", "fg_title", "is_game"}));
  EXPECT_EQ(press_records(), (std::vector<json>{{{"mode", "voice"}, {"trigger", "ptt"}},
                                                {{"mode", "chat"}, {"trigger", "ptt"}}}));
  EXPECT_TRUE(presses[0].at("is_game").is_boolean());
}

TEST_F(Triggers, TogglePressOpensSecondPressClosesReleaseDoesNothing) {
  set_config("mic_activation_mode", "toggle");
  set_config("silence_timeout_sec", 2.5);
  new_calls();
  EXPECT_EQ(b().ptt_chat_down(), json({{"ok", true}, {"toggled", true}}));
  EXPECT_TRUE(engine->mic_captures().back().auto_stop_on_silence);
  EXPECT_EQ(engine->mic_captures().back().silence_timeout_sec, 2.5);
  b().ptt_chat_up();
  EXPECT_EQ(new_calls(), (Calls{"engine.mark_user_activity", "engine.start_mic_capture"}));
  // The release closed nothing, so the flag has to survive it until the take ends.
  EXPECT_TRUE(P::_ptt_chat_only(b()).load());

  engine->script_take(small_wav(), 2.0);
  // Either key closes an open take. Here the voice key closes one the chat key opened, so
  // chat_only must come from the take and not from the key just pressed.
  EXPECT_EQ(b().ptt_down(), json({{"ok", true}, {"toggled", false}}));
  EXPECT_EQ(new_calls(), (Calls{"engine.mark_user_activity", "engine.stop_mic_capture"}));
  EXPECT_EQ(qa("mic_utterance").at(0).at("chat_only"), true) << "the take closes with its own flag";
  EXPECT_FALSE(P::_ptt_chat_only(b()).load());
  // Two presses leave one record: the press that closes a take is not logged as ptt_down.
  EXPECT_EQ(press_records(), std::vector<json>{json({{"mode", "chat"}, {"trigger", "toggle"}})});

  // A null setting falls back to 1.2 seconds, which the next opening press passes to the engine.
  set_config("silence_timeout_sec", nullptr);
  b().ptt_down();
  EXPECT_EQ(engine->mic_captures().back().silence_timeout_sec, 1.2);
}

TEST_F(Triggers, HandsFreePressesStartPauseAndResumeWhileTheRunStaysOn) {
  set_config("mic_activation_mode", "vad");
  new_calls();
  // With the run off, the first press starts the whole run, including team capture, and not just
  // the microphone. Later presses touch only the hands-free microphone.
  EXPECT_EQ(b().ptt_down(), json({{"ok", true}, {"vad", true}}));
  EXPECT_EQ(new_calls(), (Calls{"engine.mark_user_activity", "overlay.update_from_config", "engine.start_loopback",
                                "engine.start_mic_vad"}));
  EXPECT_TRUE(P::running(b()).load());
  const size_t snaps = snapshots();
  EXPECT_GE(snaps, 1u);

  EXPECT_EQ(b().ptt_chat_down(), json({{"ok", true}, {"vad", false}}));
  EXPECT_EQ(new_calls(), (Calls{"engine.mark_user_activity", "engine.stop_mic_vad"}));
  EXPECT_TRUE(P::running(b()).load());
  EXPECT_TRUE(engine->loopback_running());

  EXPECT_EQ(b().ptt_down(), json({{"ok", true}, {"vad", true}}));
  EXPECT_EQ(new_calls(), (Calls{"engine.mark_user_activity", "engine.start_mic_vad"}));
  EXPECT_EQ(snapshots(), snaps) << "resuming pushes no snapshot";
  EXPECT_FALSE(P::_ptt_chat_only(b()).load());
  // Three presses give two records, since the pause writes none. The mode is "vad" whichever key
  // is pressed.
  EXPECT_EQ(press_records(), (std::vector<json>{{{"mode", "vad"}, {"trigger", "vad_start"}},
                                                {{"mode", "vad"}, {"trigger", "vad_resume"}}}));
}

TEST_F(Triggers, RunSwitchStartsAndStopsWhatTheSettingsAsk) {
  struct Case {
    json mode;
    // A null here stands for a missing key, which counts as on: the first case expects
    // engine.start_loopback just as the explicit true does.
    json captions;
    Calls on;
  };
  const Case cases[] = {
      {"vad", nullptr,
       {"engine.mark_user_activity", "overlay.ensure_started", "overlay.update_from_config", "engine.start_loopback",
        "engine.start_mic_vad"}},
      {" vad", false, {"engine.mark_user_activity", "overlay.ensure_started", "overlay.update_from_config"}},
      {"ptt", true,
       {"engine.mark_user_activity", "overlay.ensure_started", "overlay.update_from_config", "engine.start_loopback"}},
  };
  for (const Case& c : cases) {
    set_config("mic_activation_mode", c.mode);
    set_config("live_voice_caption_enabled", c.captions);
    // set_config has just stored a null, but this case needs the key gone. The copy, erase and
    // store happen under the config lock so that no other write is lost in between.
    if (c.captions.is_null()) {
      std::lock_guard<std::recursive_mutex> lock(P::_config_lock(b()));
      json cfg = *P::config_data(b()).get();
      cfg.erase("live_voice_caption_enabled");
      P::config_data(b()).store(cfg);
    }
    new_calls();
    const int checks = engine->health_checks.load();
    EXPECT_EQ(b().toggle_running(), json({{"ok", true}, {"running", true}}));
    EXPECT_EQ(new_calls(), c.on) << c.mode;
    EXPECT_EQ(engine->health_checks.load(), checks + 1) << "the hooks are checked when the run starts";
    // Starting the run must not tidy up the stored mode: " vad" keeps its leading space.
    EXPECT_EQ(P::config_data(b()).get()->value("mic_activation_mode", json()), c.mode);

    P::_snippet_active(b()).store(true);
    EXPECT_EQ(b().toggle_running(), json({{"ok", true}, {"running", false}}));
    // Switching off sends both stops in every case, even in the second one, where neither capture
    // was started.
    EXPECT_EQ(new_calls(), (Calls{"engine.mark_user_activity", "engine.stop_mic_vad", "engine.stop_loopback"}));
    EXPECT_FALSE(P::_snippet_active(b()).load());
  }
  EXPECT_EQ(page_calls("__qvSyncState").back().at(0).at("running"), false);
}

TEST_F(Triggers, OverlayOffMeansNoOverlayCalls) {
  // The fixture's bridge was built with its own options, so it is shut down and replaced. The new
  // one needs its own token and consent, or every call below would be refused and the zero count
  // would prove nothing.
  bridge->shutdown();
  auto options = home.options();
  options.server_url = server.base_url();
  options.enable_overlay = false;
  bridge = home.make(options);
  P::session_token(b()).store("tok");
  P::voice_consent_accepted(b()).store(true);
  set_config("mic_activation_mode", "vad");
  b().toggle_running();
  b().toggle_running();
  // The run is off again at this point, so this press starts it by the hands-free route, the
  // second path that could reach the overlay.
  b().ptt_down();
  EXPECT_EQ(home.fakes.journal->count("overlay.ensure_started") + home.fakes.journal->count("overlay.update_from_config"),
            0u);
}

TEST_F(Triggers, SwitchingOffMidTakeDeliversTheTakeThenDropsItsQueuedJob) {
  set_config("mic_activation_mode", "ptt");
  b().toggle_running();
  b().ptt_down();
  engine->script_take(small_wav(), 1.0);
  // Keep the queue busy so the take's job is still waiting when the queue is emptied.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  P::worker_queue(b())->submit([gate] { gate.wait(); });
  new_calls();
  b().toggle_running();
  // The open take adds engine.stop_mic_capture as a fourth call, after the three that a switch-off
  // without a take makes.
  EXPECT_EQ(new_calls(), (Calls{"engine.mark_user_activity", "engine.stop_mic_vad", "engine.stop_loopback",
                                "engine.stop_mic_capture"}));
  EXPECT_EQ(qa("mic_utterance").size(), 1u);
  // Released only after the switch-off, so the take's job could not have run earlier;
  // drain_queue() needs the blocking job gone before it can finish.
  release.set_value();
  drain_queue();
  EXPECT_EQ(translations(), 0u) << "the take's job was dropped";
}

// Runs the snippet's timer on a stepped clock. Each test starts with no timer thread left over,
// since the checks count threads by name, and the teardown moves time on by 100 seconds so that a
// timer still asleep ends before the clock is destroyed.
class ListenSnippet : public Triggers {
 protected:
  void SetUp() override {
    Triggers::SetUp();
    ASSERT_TRUE(eventually([&] { return !has_snippet_thread(); }));
  }
  void TearDown() override {
    clock.advance(100);
    EXPECT_TRUE(eventually([&] { return !has_snippet_thread(); }));
    Triggers::TearDown();
  }
  // Starts a snippet that starts its own timer and waits until that timer sleeps.
  void snippet_with_timer(int sleepers) {
    EXPECT_EQ(b().trigger_listen_snippet(), json({{"ok", true}}));
    // Time may move only once the timer is asleep; otherwise its 4.5 seconds could be counted from
    // the advanced time.
    ASSERT_TRUE(clock.wait_sleepers(sleepers));
  }
  // Advances the clock and lets the timers that are due finish.
  void advance(double seconds, int sleepers_left) {
    clock.advance(seconds);
    ASSERT_TRUE(clock.wait_sleepers(sleepers_left));
    // A timer that has woken may still be doing its closing work. Waiting for its thread to go
    // makes the stop count and the flag final before the test reads them.
    ASSERT_TRUE(eventually([&] {
      const auto names = qv::running_daemon_names();
      return std::count(names.begin(), names.end(), "qv-listen-snippet") == sleepers_left;
    }));
  }
  size_t stops() { return home.fakes.journal->count("engine.stop_loopback"); }

  qv::test::SteppedClock clock;
  // Declared after the clock, so the override is undone before the clock goes away.
  qv::ScopedClockOverride use_clock{clock};
};

TEST_F(ListenSnippet, CaptureOffListensForFourAndAHalfSeconds) {
  snippet_with_timer(1);
  EXPECT_EQ(page_calls("__qvAudioStatus"), std::vector<json>{json::array({"Takım sesi 4.5 sn dinleniyor..."})});
  EXPECT_TRUE(has_snippet_thread());
  EXPECT_TRUE(P::_snippet_active(b()).load());
  EXPECT_TRUE(engine->loopback_running());
  // At 4.4 seconds the timer still sleeps; the next 0.1 brings it to 4.5 and capture stops once.
  advance(4.4, 1);
  EXPECT_EQ(stops(), 0u);
  advance(0.1, 0);
  EXPECT_EQ(stops(), 1u);
  EXPECT_FALSE(P::_snippet_active(b()).load());
}

TEST_F(ListenSnippet, TheRunWithCaptionsKeepsCaptureAfterTheSnippet) {
  P::running(b()).store(true);
  set_config("live_voice_caption_enabled", true);
  snippet_with_timer(1);
  advance(4.5, 0);
  EXPECT_EQ(stops(), 0u);
  EXPECT_FALSE(P::_snippet_active(b()).load());

  set_config("live_voice_caption_enabled", false);  // captions off: the snippet's end stops it
  // The first snippet left capture running, and a snippet that finds it running starts no timer,
  // so the flag is cleared for the second round.
  engine->loopback_running_flag.store(false);
  snippet_with_timer(1);
  advance(4.5, 0);
  EXPECT_EQ(stops(), 1u);
}

TEST_F(ListenSnippet, CaptureAlreadyOnGivesNoStatusAndNoTimer) {
  engine->loopback_running_flag.store(true);
  EXPECT_EQ(b().trigger_listen_snippet(), json({{"ok", true}}));
  EXPECT_TRUE(page_calls("__qvAudioStatus").empty());
  EXPECT_FALSE(has_snippet_thread());
  // The snippet is marked active although no timer exists to clear it.
  EXPECT_TRUE(P::_snippet_active(b()).load());
}

TEST_F(ListenSnippet, AfterShutdownTheEndLeavesCaptureAlone) {
  snippet_with_timer(1);
  bridge->shutdown();
  advance(4.5, 0);
  EXPECT_EQ(stops(), 0u);
}

TEST_F(ListenSnippet, AnOldTimerNeverCutsANewerSnippetShort) {
  snippet_with_timer(1);
  advance(1.0, 1);
  b()._toggle_loopback_hotkey();  // the player stops listening
  EXPECT_EQ(stops(), 1u);
  advance(1.0, 1);
  // Stopping by hotkey does not wake the old timer, so two now sleep: the first due at 4.5
  // seconds, the new one at 6.5.
  snippet_with_timer(2);  // a new snippet at 2 s
  advance(2.5, 1);        // 4.5 s: the first timer ends
  // The one stop counted is the hotkey's; the old timer ended without stopping the newer snippet's
  // capture.
  EXPECT_EQ(stops(), 1u);
  EXPECT_TRUE(P::_snippet_active(b()).load());
  EXPECT_TRUE(engine->loopback_running());
  advance(2.0, 0);  // 6.5 s
  EXPECT_EQ(stops(), 2u);
}

TEST_F(ListenSnippet, TwoPressesEndWithTheFirstTimer) {
  snippet_with_timer(1);
  advance(2.0, 1);
  // This press at 2 seconds finds capture on, so it adds no status and no timer: the end stays at
  // 4.5 seconds and does not move to 6.5.
  EXPECT_EQ(b().trigger_listen_snippet(), json({{"ok", true}}));
  EXPECT_EQ(page_calls("__qvAudioStatus").size(), 1u);
  advance(2.5, 0);
  EXPECT_EQ(stops(), 1u);
  EXPECT_FALSE(P::_snippet_active(b()).load());
}

}  // namespace
