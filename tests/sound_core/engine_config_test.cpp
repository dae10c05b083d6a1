// The capture engine's construction and configuration, echo gate, idle and noise guard and
// emitters, on the fake backend and a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/clock.h"
#include "common/daemon.h"
#include "sound_core/engine_probe.h"

namespace qv::sound_core::test {
namespace {

// NaN fails every ordered comparison, so where it lands depends on how a clamp is written. The
// tests below pin that: the constructor's limits take their floor, configure_voice_behavior takes
// its upper bounds.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class EngineConfigTest : public EngineTest {
 protected:
  // Declared before the override that is built on it, so it is constructed first and destroyed
  // last. Starting at 1000 rather than 0 lets a stored time be told from a field that was left at
  // zero.
  FakeClock clock_{1000.0};
  ScopedClockOverride clock_override_{clock_};
};

TEST_F(EngineConfigTest, NewEngineIsIdleWithItsDefaultsAndTouchesNothing) {
  // Taken before construction and compared at the end, so a worker thread started by the
  // constructor would show up.
  const auto threads_before = running_daemon_names();
  LiveAudioCaptureEngine::Options o;
  o.ring_buffer = std::make_shared<relay_kit::AudioRingBuffer>(1024);
  auto e = make_engine(o);

  EXPECT_FALSE(e->on_mic_utterance || e->on_loopback_utterance || e->on_status || e->on_loopback_auto_paused ||
               e->on_mic_level || e->on_mic_vad_auto_paused || e->on_hotkey_event || e->on_mic_rejected);
  EXPECT_EQ(e->sample_rate, 16000);
  EXPECT_EQ(e->_mic_stream_rate.load(), 16000);
  EXPECT_EQ(e->max_idle_seconds.load(), 900.0);
  EXPECT_EQ(e->max_continuous_noise_seconds.load(), 900.0);
  EXPECT_EQ(e->_mic_rms_threshold.load(), 95.0);
  EXPECT_EQ(e->_loopback_rms_threshold.load(), 135.0);
  EXPECT_EQ(e->_silence_timeout_sec.load(), 1.2);
  EXPECT_TRUE(e->mic_clarity_boost());
  EXPECT_FALSE(e->mic_active() || e->mic_vad_running() || e->loopback_running() || e->win32_keypoll_active() ||
               e->_process_loopback_active.load());
  EXPECT_EQ(e->input_device_index.load(), EngineProbe::kNoDevice);
  EXPECT_EQ(e->loopback_device_index.load(), EngineProbe::kNoDevice);
  EXPECT_EQ(e->_loopback_run_id.load(), 0);
  EXPECT_EQ(e->_mic_vad_run_id.load(), 0);
  EXPECT_EQ(e->_continuous_voiced_sec.load(), 0.0);
  EXPECT_EQ(e->_tts_active_count, 0);
  EXPECT_EQ(e->_tts_gate_until_mono, 0.0);
  EXPECT_EQ(e->get_last_auto_pause_reason(), "");
  // Both activity times start at the clock's present value. If they started at 0, a guard check at
  // time 1000 would see 1000 s of idleness, past the 900 s limit, and pause at once.
  EXPECT_EQ(e->_mic_vad_last_speech_mono.load(), 1000.0);
  EXPECT_EQ(e->_last_user_activity_mono.load(), 1000.0);
  EXPECT_TRUE(e->_hotkey_hooks.empty() && e->_pressed_keys.empty() && e->_pressed_sources.empty() &&
              e->_last_release_ts.empty() && e->_hotkey_last_fire.empty() && e->_synthetic_keys.empty() &&
              e->_synthetic_key_until.empty() && e->_win32_ptt_specs.empty() && e->_win32_toggle_specs.empty());
  EXPECT_EQ(e->_hotkey_queue.size(), 0u);
  EXPECT_EQ(e->_hotkey_queue.capacity(), 64u);
  EXPECT_FALSE(e->_hotkey_stop.is_set());
  EXPECT_FALSE(e->_hotkey_worker.valid() || e->_win32_poll_thread.valid() || e->_mic_vad_thread.valid() ||
               e->_loopback_thread.valid());
  EXPECT_EQ(e->hotkey_hook_count(), 0u);

  // Construction must not open or even list devices; both fakes count what is asked of them.
  EXPECT_EQ(backend_.calls(), 0);
  EXPECT_EQ(binding_.created(), 0);
  EXPECT_EQ(running_daemon_names(), threads_before);
}

TEST_F(EngineConfigTest, ConstructorConvertsRateAndRaisesLimits) {
  struct Row {
    double rate, idle, noise;
    int64_t want_rate;
    double want_idle, want_noise;
  };
  // The rate loses its fraction: 22050.7 becomes 22050. The two limits are raised to at least
  // 0.05, NaN included, but have no ceiling here: 5000 stays, whereas configure_voice_behavior
  // would cut it to 900.
  const Row rows[] = {
      {22050.7, 0.0, -3.0, 22050, 0.05, 0.05},
      {16000, 5000.0, 5000.0, 16000, 5000.0, 5000.0},
      {16000, kNaN, kNaN, 16000, 0.05, 0.05},
  };
  for (const Row& r : rows) {
    LiveAudioCaptureEngine::Options o;
    o.ring_buffer = std::make_shared<relay_kit::AudioRingBuffer>(1024);
    o.sample_rate = r.rate;
    o.max_idle_seconds = r.idle;
    o.max_continuous_noise_seconds = r.noise;
    auto e = make_engine(o);
    EXPECT_EQ(e->sample_rate, r.want_rate);
    EXPECT_EQ(e->_mic_stream_rate.load(), r.want_rate);
    EXPECT_EQ(e->max_idle_seconds.load(), r.want_idle);
    EXPECT_EQ(e->max_continuous_noise_seconds.load(), r.want_noise);
  }
  LiveAudioCaptureEngine::Options bad;
  bad.ring_buffer = std::make_shared<relay_kit::AudioRingBuffer>(1024);
  // A NaN rate has no integer to convert to, so it is refused, unlike a NaN limit.
  bad.sample_rate = kNaN;
  EXPECT_THROW(make_engine(bad), std::invalid_argument);
}

TEST_F(EngineConfigTest, ConfigureVoiceBehaviorClampsEveryValue) {
  using VB = LiveAudioCaptureEngine::VoiceBehavior;
  struct Row {
    VB in;
    double silence, idle, noise, loopback, mic;
  };
  // Ranges shown by the rows: silence 0.5 to 4, idle 30 to 900, loopback threshold 60 to 2000, mic
  // threshold 45 to 1500. The noise limit has no input of its own; it is the larger of 300 and the
  // clamped idle limit, so idle 5 gives 30 and 300, while idle 600 gives 600 and 600.
  const Row rows[] = {
      {VB{}, 1.2, 180.0, 300.0, 110.0, 95.0},
      {VB{.silence_timeout_sec = 0.1}, 0.5, 180.0, 300.0, 110.0, 95.0},
      {VB{.silence_timeout_sec = 10}, 4.0, 180.0, 300.0, 110.0, 95.0},
      {VB{.idle_auto_pause_sec = 5}, 1.2, 30.0, 300.0, 110.0, 95.0},
      {VB{.idle_auto_pause_sec = 600}, 1.2, 600.0, 600.0, 110.0, 95.0},
      {VB{.idle_auto_pause_sec = 5000}, 1.2, 900.0, 900.0, 110.0, 95.0},
      {VB{.loopback_rms_threshold = 10, .mic_rms_threshold = 10}, 1.2, 180.0, 300.0, 60.0, 45.0},
      {VB{.loopback_rms_threshold = 5000, .mic_rms_threshold = 5000}, 1.2, 180.0, 300.0, 2000.0, 1500.0},
      {VB{kNaN, kNaN, kNaN, kNaN}, 4.0, 900.0, 900.0, 2000.0, 1500.0},
  };
  // One engine serves all rows: a call sets all five values, so nothing carries over from the row
  // before.
  auto e = make_recording_engine();
  for (const Row& r : rows) {
    // Moves time on between rows, so a timestamp left from the previous call cannot pass for a
    // fresh one.
    clock_.advance(7.0);
    e->configure_voice_behavior(r.in);
    EXPECT_EQ(e->_silence_timeout_sec.load(), r.silence);
    EXPECT_EQ(e->max_idle_seconds.load(), r.idle);
    EXPECT_EQ(e->max_continuous_noise_seconds.load(), r.noise);
    EXPECT_EQ(e->_loopback_rms_threshold.load(), r.loopback);
    EXPECT_EQ(e->_mic_rms_threshold.load(), r.mic);
    // Counts as user activity: a guard check at once finds no idle time.
    EXPECT_EQ(e->_mic_vad_last_speech_mono.load(), clock_.now());
    EXPECT_EQ(e->_last_user_activity_mono.load(), clock_.now());
  }
  // Called without an argument it applies the defaults and does not keep the current settings:
  // idle returns to 180 from the 900 that the NaN row left.
  e->configure_voice_behavior();
  EXPECT_EQ(e->max_idle_seconds.load(), 180.0);
}

TEST_F(EngineConfigTest, ConfigureDevicesStoresBothAsGiven) {
  auto e = make_recording_engine();
  e->configure_devices(3, 7);
  EXPECT_EQ(e->input_device_index.load(), 3);
  EXPECT_EQ(e->loopback_device_index.load(), 7);
  // An absent index is stored as the kNoDevice marker, replacing the earlier choice. Indexes are
  // not checked against the backend at this point, which is why its call count stays 0.
  e->configure_devices(std::nullopt, std::nullopt);
  EXPECT_EQ(e->input_device_index.load(), EngineProbe::kNoDevice);
  EXPECT_EQ(e->loopback_device_index.load(), EngineProbe::kNoDevice);
  EXPECT_EQ(backend_.calls(), 0);
}

TEST_F(EngineConfigTest, EchoGateCountsPlaybacksAndKeepsTheLongestTail) {
  auto e = make_recording_engine();
  const double t = clock_.now();
  EXPECT_FALSE(e->is_tts_gate_active());

  // The gate is active while a playback is open or until the stored deadline has passed. Two
  // begins and one end leave a count of 1, so the gate holds even 100 s later, whatever tail the
  // first end set.
  e->begin_tts_playback();
  e->begin_tts_playback();
  e->end_tts_playback();
  EXPECT_TRUE(e->is_tts_gate_active(t + 100.0));  // one playback still open
  e->end_tts_playback(0.38);
  EXPECT_TRUE(e->is_tts_gate_active(t + 0.37));
  EXPECT_FALSE(e->is_tts_gate_active(t + 0.38));  // strict: inactive at the deadline

  // A later, shorter tail never shortens a running longer one.
  clock_.advance(0.1);
  // This end proposes t + 0.1 + 0.1 = t + 0.2, earlier than the stored t + 0.38, so the later
  // deadline stays.
  e->end_tts_playback(0.1);
  EXPECT_EQ(e->_tts_active_count, 0);  // an end without a begin stays at 0
  EXPECT_DOUBLE_EQ(e->_tts_gate_until_mono, t + 0.38);
  // An explicit time answers for that time, not the clock.
  clock_.advance(10.0);
  EXPECT_TRUE(e->is_tts_gate_active(t + 0.2));
  EXPECT_FALSE(e->is_tts_gate_active());

  // With no usable tail the gate closes as soon as the last playback ends. The begin before each
  // end makes this a real closing, not an end without a begin.
  for (double tail : {0.0, -1.0, kNaN}) {
    e->begin_tts_playback();
    e->end_tts_playback(tail);
    EXPECT_FALSE(e->is_tts_gate_active(clock_.now())) << tail;
  }
}

TEST_F(EngineConfigTest, LoopbackGuardIdleFirstThenNoiseRun) {
  auto e = make_recording_engine();
  e->configure_voice_behavior(LiveAudioCaptureEngine::VoiceBehavior{.idle_auto_pause_sec = 900});
  const double t0 = clock_.now();
  // The idle limit is inclusive: 899.9 s passes and exactly 900 s pauses.
  EXPECT_EQ(e->check_loopback_guard(false, 0.1, t0 + 899.9), std::nullopt);
  EXPECT_EQ(e->check_loopback_guard(false, 0.1, t0 + 900.0), "inactivity_15m");

  e->configure_voice_behavior(LiveAudioCaptureEngine::VoiceBehavior{.idle_auto_pause_sec = 300});
  const double t1 = clock_.now();
  // An idle limit of 300 gives a noise limit of 300 as well. 599 chunks of 0.5 s make 299.5 s,
  // still under it, and the 600th reaches 300. The time stays at t1 + 1 throughout, so idleness
  // cannot be what fires; the run is measured by chunk lengths, not by the clock.
  for (int i = 1; i < 600; ++i) ASSERT_EQ(e->check_loopback_guard(true, 0.5, t1 + 1), std::nullopt) << i;
  EXPECT_EQ(e->check_loopback_guard(true, 0.5, t1 + 1), "continuous_noise_15m");
  EXPECT_EQ(e->check_loopback_guard(true, 0.5, t1 + 1), "continuous_noise_15m");  // not cleared by answering
  EXPECT_EQ(e->check_loopback_guard(true, -4.0, t1 + 1), "continuous_noise_15m");  // negative adds nothing
  // 600 chunks give 300.0 and the repeated check adds 0.5; the chunk of -4 s is counted as 0.
  EXPECT_EQ(e->_continuous_voiced_sec.load(), 300.5);

  // Activity restarts the idle clock but leaves the voiced run; one unvoiced chunk breaks it.
  e->mark_user_activity(t1 + 2);
  EXPECT_EQ(e->_last_user_activity_mono.load(), t1 + 2);
  EXPECT_EQ(e->_continuous_voiced_sec.load(), 300.5);
  EXPECT_EQ(e->check_loopback_guard(false, 0.5, t1 + 2), std::nullopt);
  EXPECT_EQ(e->_continuous_voiced_sec.load(), 0.0);
  // Past both limits, idleness is the answer.
  e->_continuous_voiced_sec.store(1000.0);
  // Exactly 300 s after the activity marked at t1 + 2. The reason is a fixed label: it says 15m
  // although the limit is 300 s. Idleness is answered before the chunk is added, so the run stays
  // at 1000 and does not become 1000.5.
  EXPECT_EQ(e->check_loopback_guard(true, 0.5, t1 + 2 + 300), "inactivity_15m");
  EXPECT_EQ(e->_continuous_voiced_sec.load(), 1000.0);
}

TEST_F(EngineConfigTest, EmittersPassValuesUnchangedAndSwallowFailures) {
  std::vector<std::pair<double, bool>> levels;
  LiveAudioCaptureEngine::Options o;
  o.ring_buffer = std::make_shared<relay_kit::AudioRingBuffer>(1024);
  // The values are recorded before the throw, so the test can see that they arrived although the
  // callback failed.
  o.on_mic_level = [&](double l, bool a) {
    levels.emplace_back(l, a);
    throw std::runtime_error("page gone");
  };
  // Throws an int, so a handler for std::exception alone would let it through.
  o.on_status = [](const std::string&) { throw 42; };
  auto e = make_engine(o);
  EXPECT_NO_THROW(e->_emit_mic_level(250.0, true));
  EXPECT_NO_THROW(e->_emit_status("x"));
  ASSERT_EQ(levels.size(), 1u);
  // 250 arrives as given; the emitter neither scales nor limits the level.
  EXPECT_EQ(levels[0], std::make_pair(250.0, true));

  // With no callbacks set, emitting does nothing; calling an empty std::function would throw
  // std::bad_function_call.
  LiveAudioCaptureEngine::Options none;
  none.ring_buffer = o.ring_buffer;
  auto quiet = make_engine(none);
  EXPECT_NO_THROW(quiet->_emit_mic_level(1.0, false));
  EXPECT_NO_THROW(quiet->_emit_status("y"));
}

// Three error types keep their own names. Everything else tried here becomes "Exception",
// including LoopbackBindingMissing and a thrown int, which has no message to read. The name
// depends on the type alone, so the text "x" does not show up in it.
TEST(EngineFailureKind, NamesTheAudioErrorsElseException) {
  EXPECT_EQ(failure_kind_name(std::make_exception_ptr(PortAudioError("x"))), "PortAudioError");
  EXPECT_EQ(failure_kind_name(std::make_exception_ptr(PulseAudioError("x"))), "PulseAudioError");
  EXPECT_EQ(failure_kind_name(std::make_exception_ptr(TimeoutError("x"))), "TimeoutError");
  EXPECT_EQ(failure_kind_name(std::make_exception_ptr(LoopbackBindingMissing("x"))), "Exception");
  EXPECT_EQ(failure_kind_name(std::make_exception_ptr(std::runtime_error("x"))), "Exception");
  EXPECT_EQ(failure_kind_name(std::make_exception_ptr(7)), "Exception");
}

}  // namespace
}  // namespace qv::sound_core::test
