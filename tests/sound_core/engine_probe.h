#pragma once
// Test helpers for the capture engine: a subclass that opens its fields to tests, an engine
// fixture with recorded events on the fake backend, and a clock whose sleeps can feed audio.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "sound_core/capture_engine.h"
#include "sound_core/wav.h"
#include "support/fake_audio_backend.h"
#include "support/fake_process_loopback.h"

namespace qv::sound_core::test {

class EngineProbe : public LiveAudioCaptureEngine {
 public:
  using LiveAudioCaptureEngine::LiveAudioCaptureEngine;
  using LiveAudioCaptureEngine::_continuous_voiced_sec;
  using LiveAudioCaptureEngine::_auto_pause_loopback;
  using LiveAudioCaptureEngine::_end_mic_vad_run;
  using LiveAudioCaptureEngine::_hotkey_hooks;
  using LiveAudioCaptureEngine::_hotkey_queue;
  using LiveAudioCaptureEngine::_hotkey_stop;
  using LiveAudioCaptureEngine::_hotkey_worker;
  using LiveAudioCaptureEngine::_last_release_ts;
  using LiveAudioCaptureEngine::_last_user_activity_mono;
  using LiveAudioCaptureEngine::_loopback_rms_threshold;
  using LiveAudioCaptureEngine::_loopback_run_id;
  using LiveAudioCaptureEngine::_loopback_thread;
  using LiveAudioCaptureEngine::_mic_rms_threshold;
  using LiveAudioCaptureEngine::_mic_stream_rate;
  using LiveAudioCaptureEngine::_mic_take_id;
  using LiveAudioCaptureEngine::_stop_mic_capture;
  using LiveAudioCaptureEngine::_set_last_auto_pause_reason;
  using LiveAudioCaptureEngine::_mic_vad_run_current;
  using LiveAudioCaptureEngine::_loopback_run_current;
  using LiveAudioCaptureEngine::_mic_vad_last_speech_mono;
  using LiveAudioCaptureEngine::_mic_vad_run_id;
  using LiveAudioCaptureEngine::_mic_vad_thread;
  using LiveAudioCaptureEngine::_pressed_keys;
  using LiveAudioCaptureEngine::_pressed_sources;
  using LiveAudioCaptureEngine::_process_loopback_active;
  using LiveAudioCaptureEngine::_silence_timeout_sec;
  using LiveAudioCaptureEngine::_spawn;
  using LiveAudioCaptureEngine::_synthetic_key_until;
  using LiveAudioCaptureEngine::_synthetic_keys;
  using LiveAudioCaptureEngine::_tts_active_count;
  using LiveAudioCaptureEngine::_tts_gate_until_mono;
  using LiveAudioCaptureEngine::_win32_poll_thread;
  using LiveAudioCaptureEngine::_win32_ptt_specs;
  using LiveAudioCaptureEngine::_win32_toggle_specs;
  using LiveAudioCaptureEngine::_hotkey_last_fire;
  using LiveAudioCaptureEngine::input_device_index;
  using LiveAudioCaptureEngine::loopback_device_index;
  using LiveAudioCaptureEngine::max_continuous_noise_seconds;
  using LiveAudioCaptureEngine::max_idle_seconds;
  using LiveAudioCaptureEngine::on_hotkey_event;
  using LiveAudioCaptureEngine::on_loopback_auto_paused;
  using LiveAudioCaptureEngine::on_loopback_utterance;
  using LiveAudioCaptureEngine::on_mic_level;
  using LiveAudioCaptureEngine::on_mic_rejected;
  using LiveAudioCaptureEngine::on_mic_utterance;
  using LiveAudioCaptureEngine::on_mic_vad_auto_paused;
  using LiveAudioCaptureEngine::on_status;
  using LiveAudioCaptureEngine::ring_buffer;
  using LiveAudioCaptureEngine::sample_rate;
  using LiveAudioCaptureEngine::kNoDevice;

  // The hands-free worker's handle, read under its lock (a worker may be starting a new run).
  DaemonHandle mic_vad_worker() {
    std::lock_guard<std::mutex> lock(_mic_vad_lock);
    return _mic_vad_thread;
  }
};

// Monotonic time that moves only when something sleeps on it; each sleep first advances (by
// the time asked, or by a fixed `quantum` when one is given, so a test knows every step
// exactly), then runs the hook (on the sleeping thread) with the new time.
class SteppingClock : public Clock {
 public:
  explicit SteppingClock(double start = 1000.0, double quantum = 0.0) : now_(start), quantum_(quantum) {}
  double now() const override { return now_.load(); }
  double wall_time() const override { return 1.7e9 + now_.load(); }
  void sleep_for(double seconds) override;
  void set_hook(std::function<void(double now)> hook);
  void set_quantum(double quantum) { quantum_.store(quantum); }

 private:
  std::atomic<double> now_;
  std::atomic<double> quantum_;
  std::mutex hook_mutex_;
  std::function<void(double)> hook_;
};

inline void SteppingClock::sleep_for(double seconds) {
  if (const double q = quantum_.load(); q > 0) seconds = q;
  double cur = now_.load();
  while (!now_.compare_exchange_weak(cur, cur + seconds)) {
  }
  std::function<void(double)> hook;
  {
    std::lock_guard<std::mutex> lock(hook_mutex_);
    hook = hook_;
  }
  if (hook) hook(cur + seconds);
}

inline void SteppingClock::set_hook(std::function<void(double)> hook) {
  std::lock_guard<std::mutex> lock(hook_mutex_);
  hook_ = std::move(hook);
}

// A source that plays in real time from the first `due` call: chunk k (from 0) of `count` is
// complete one chunk period after the one before, every odd one `late` seconds behind its time,
// as a loaded audio thread hands them over. `due(now)` answers how many more have come by `now`.
class ChunkSchedule {
 public:
  ChunkSchedule(double chunk_sec, int count, double late = 0.03) : chunk_sec_(chunk_sec), count_(count), late_(late) {}
  int due(double now) {
    std::lock_guard<std::mutex> lock(mu_);
    if (start_ < 0) start_ = now;
    int n = 0;
    while (handed_ < count_ && at(handed_) <= now) ++handed_, ++n;
    if (n > 0) last_at_ = now;
    return n;
  }
  // When the last chunk so far was handed over.
  double last_at() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_at_;
  }

 private:
  double at(int k) const { return start_ + (k + 1) * chunk_sec_ + (k % 2 ? late_ : 0.0); }

  const double chunk_sec_;
  const int count_;
  const double late_;
  std::mutex mu_;
  double start_ = -1;
  double last_at_ = -1;
  int handed_ = 0;
};

// Everything the engine reported, in order, with the monotonic time of each report.
struct EngineEvents {
  struct Level {
    double level;
    bool active;
    double at;
  };
  struct Utterance {
    std::string wav;
    double duration;
    std::string thread;
  };
  struct Rejection {
    double duration;
    double rms;
    std::string reason;
    double at;
  };

  std::mutex mutex;
  std::vector<std::string> statuses;
  std::vector<Level> levels;
  std::vector<Utterance> utterances;
  std::vector<Rejection> rejections;
  std::vector<std::string> order;  // "status:<text>", "level:<active>", "utterance", "rejected"

  std::vector<std::string> statuses_copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return statuses;
  }
  std::vector<Level> levels_copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return levels;
  }
  std::vector<Utterance> utterances_copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return utterances;
  }
  std::vector<Rejection> rejections_copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return rejections;
  }
  std::vector<std::string> order_copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return order;
  }
  size_t ends() {
    std::lock_guard<std::mutex> lock(mutex);
    return utterances.size() + rejections.size();
  }
};

// Options that record into `ev`.
inline LiveAudioCaptureEngine::Options recording_options(const std::shared_ptr<EngineEvents>& ev) {
  LiveAudioCaptureEngine::Options o;
  o.ring_buffer = std::make_shared<relay_kit::AudioRingBuffer>();
  o.on_status = [ev](const std::string& msg) {
    std::lock_guard<std::mutex> lock(ev->mutex);
    ev->statuses.push_back(msg);
    ev->order.push_back("status:" + msg);
  };
  o.on_mic_level = [ev](double level, bool active) {
    std::lock_guard<std::mutex> lock(ev->mutex);
    ev->levels.push_back({level, active, monotonic_now()});
    ev->order.push_back(active ? "level:true" : "level:false");
  };
  o.on_mic_utterance = [ev](const std::string& wav, double duration) {
    std::lock_guard<std::mutex> lock(ev->mutex);
    ev->utterances.push_back({wav, duration, current_daemon_name()});
    ev->order.push_back("utterance");
  };
  o.on_mic_rejected = [ev](double duration, double rms, const std::string& reason) {
    std::lock_guard<std::mutex> lock(ev->mutex);
    ev->rejections.push_back({duration, rms, reason, monotonic_now()});
    ev->order.push_back("rejected");
  };
  return o;
}

// The samples of a delivered clip, which must be a mono PCM16 WAV at `rate`; absent (and a
// test failure) when it is not one.
inline std::optional<std::string> mono_clip_samples(const std::string& wav, uint32_t rate) {
  const auto pcm = detail::read_wav_pcm(wav);
  if (!pcm) {
    ADD_FAILURE() << "not a WAV clip";
    return std::nullopt;
  }
  EXPECT_EQ(pcm->channels, 1u);
  EXPECT_EQ(pcm->sample_width, 2u);
  EXPECT_EQ(pcm->declared_rate, rate);
  return std::string(pcm->data);
}

// A stereo 48 kHz loopback source.
inline LoopbackSource stereo_source(int64_t index, std::string name, std::string source_name) {
  LoopbackSource s;
  s.index = index;
  s.name = std::move(name);
  s.source_name = std::move(source_name);
  s.sample_rate = 48000;
  s.channels = 2;
  return s;
}

// A fake backend with one plain 16 kHz-capable microphone, installed for the test's scope.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : backend_override_(backend_), binding_override_(binding_), process_loopback_override_(process_loopback_) {
    qv::test::FakeAudioDevice mic;
    mic.name = "Fake Mic";
    mic.default_sample_rate = 48000.0;
    backend_.devices_list = {mic};
    backend_.default_input_index = 0;
    // The default output's monitor.
    binding_.sources = {stereo_source(0, "Fake Monitor", "fake.monitor")};
    process_loopback_.supported = false;
  }

  ~EngineTest() override { stop_engines(); }

  std::shared_ptr<EngineProbe> make_engine(LiveAudioCaptureEngine::Options o) {
    auto e = std::make_shared<EngineProbe>(std::move(o));
    engines_.push_back(e);
    return e;
  }

  // Ends what the test's engines still run (a failed assertion may leave a worker going), so
  // no worker outlives the fakes and clocks of its test. Fixtures with a clock call it first.
  void stop_engines() {
    for (const auto& weak : engines_) {
      if (auto e = weak.lock()) {
        e->stop_mic_vad();
        e->stop_loopback();
        if (e->mic_active()) e->stop_mic_capture();
      }
    }
    engines_.clear();
  }
  std::shared_ptr<EngineProbe> make_recording_engine() { return make_engine(recording_options(events_)); }

  qv::test::FakeAudioBackend backend_;
  qv::test::FakeLoopbackBinding binding_;
  ScopedAudioBackendOverride backend_override_;
  ScopedLoopbackBindingOverride binding_override_;
  // No per-process capture unless a test says so (it steers the loopback worker's path).
  qv::test::FakeProcessLoopback process_loopback_;
  qv::win::ScopedProcessLoopbackOverride process_loopback_override_;
  std::shared_ptr<EngineEvents> events_ = std::make_shared<EngineEvents>();
  std::vector<std::weak_ptr<EngineProbe>> engines_;
};

}  // namespace qv::sound_core::test
