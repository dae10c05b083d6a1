// The teammate loopback worker on the loopback-source path (fake binding), with a clock that
// moves only while the worker waits: each wait step hands the capture what the script says.
// Also the steps both loopback paths share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "common/clock.h"
#include "sound_core/engine_loopback_steps.h"
#include "sound_core/engine_probe.h"
#include "sound_core/test_signals.h"
#include "sound_core/wav.h"

namespace qv::sound_core::test {
namespace {

constexpr size_t kFrames = 4096;
constexpr double kChunkSec = 4096.0 / 48000.0;

// Interleaves the same samples into `channels` channels.
std::string interleave(const std::vector<int16_t>& mono, int channels) {
  std::vector<int16_t> out;
  for (int16_t v : mono) out.insert(out.end(), static_cast<size_t>(channels), v);
  return pcm_of(out);
}

// 750 Hz fills a 4096-frame chunk with whole periods, so chunks join without a click (the
// phase keeps samples off zero, where the zero-crossing count would miss them).
std::vector<int16_t> speech_samples() { return sine(750, 48000, kFrames, 3000, 0.3); }
std::string speech_chunk(int channels = 2) { return interleave(speech_samples(), channels); }
std::string silent_chunk(int channels = 2) { return std::string(kFrames * 2 * static_cast<size_t>(channels), '\0'); }

// Silence is owed only for time no audio covers, beyond one chunk period for the chunk that may
// still be on its way, in whole chunks (halves to even).
TEST(LoopbackSteps, SilenceIsOwedOnlyForUncoveredTime) {
  constexpr double c = 0.125;
  // One look, that long after audio arrived: the chunks owed.
  const std::pair<double, int64_t> gaps[] = {{0.08, 0}, {0.124, 0}, {0.1875, 0}, {0.25, 1},
                                             {0.3125, 2}, {0.4375, 2}, {0.5625, 4}, {20.0, 80}};
  for (const auto& [gap, owed] : gaps) {
    detail::SilenceAccount quiet(c, 0.0);
    EXPECT_EQ(quiet.take_silence(gap), owed) << gap;
  }
  {
    // A stall past 80 chunks forgets the rest instead of owing it to the next look.
    detail::SilenceAccount quiet(c, 0.0);
    EXPECT_EQ(quiet.take_silence(20.0), 80);
    EXPECT_EQ(quiet.take_silence(20.05), 0);
  }
  // A quiet source looked at every 0.08 s: what is fed stays within half a chunk of the time
  // no audio covers; audio arriving settles the account.
  detail::SilenceAccount quiet(kChunkSec, 0.0);
  int64_t fed = 0;
  for (int i = 1; i < 40; ++i) {
    const double t = 0.08 * i;
    fed += quiet.take_silence(t);
    EXPECT_LE(std::abs(static_cast<double>(fed) * kChunkSec - std::max(0.0, t - kChunkSec)), kChunkSec / 2 + 1e-9) << t;
  }
  quiet.audio_arrived(4.0);
  EXPECT_EQ(quiet.take_silence(4.0 + kChunkSec), 0);
  EXPECT_EQ(quiet.take_silence(4.0 + 2 * kChunkSec), 1);
}

TEST(LoopbackSteps, SilenceTimeoutIsClampedForTeammates) {
  const std::pair<double, double> cases[] = {{1.2, 0.45}, {0.40, 0.40}, {0.30, 0.38}, {4.0, 0.45}};
  for (const auto& [in, out] : cases) EXPECT_EQ(detail::loopback_silence_timeout(in), out) << in;
}

TEST(LoopbackSteps, MixDownTruncatesTheFrameMean) {
  EXPECT_EQ(samples_of(detail::mix_down_to_mono(pcm_of({3, 4, -3, -4, 32767, 32767, -32768, -32768}), 2)),
            (std::vector<int16_t>{3, -3, 32767, -32768}));
  // Three channels: -7 / 3 is -2; a trailing partial frame is dropped.
  EXPECT_EQ(samples_of(detail::mix_down_to_mono(pcm_of({-1, -2, -4, 9, 9}), 3)), (std::vector<int16_t>{-2}));
  const std::string mono = pcm_of({5, -6, 7});
  EXPECT_EQ(detail::mix_down_to_mono(mono, 1), mono);
}

class LoopbackTest : public EngineTest {
 protected:
  LoopbackTest() : clock_override_(clock_) { binding_.sources.push_back(stereo_source(7, "Game Monitor", "qv_game.monitor")); }
  ~LoopbackTest() override {
    clock_.set_hook(nullptr);
    stop_engines();
  }

  // Each wait step of the worker hands the open capture script(step); empty: nothing.
  void feed(std::function<std::string(int step)> script) {
    auto n = std::make_shared<int>(0);
    clock_.set_hook([this, script, n](double) {
      const auto c = binding_.last_capture();
      if (!c) return;
      const std::string pcm = script((*n)++);
      if (!pcm.empty()) c->deliver(pcm);
    });
  }

  std::shared_ptr<EngineProbe> loopback_engine(bool with_utterance_callback = true) {
    auto o = recording_options(events_);
    if (with_utterance_callback) {
      o.on_loopback_utterance = [this](const std::string& wav, double duration) {
        std::lock_guard<std::mutex> lock(mu_);
        utterances_.push_back({wav, duration, monotonic_now()});
      };
    }
    o.on_loopback_auto_paused = [this](const std::string& reason) {
      std::lock_guard<std::mutex> lock(mu_);
      pauses_.push_back({reason, monotonic_now()});
    };
    auto e = make_engine(std::move(o));
    // Fake time races ahead while the worker waits: no guard pause unless a test asks for one.
    e->max_idle_seconds.store(1e12);
    e->max_continuous_noise_seconds.store(1e12);
    return e;
  }

  size_t utterance_count() {
    std::lock_guard<std::mutex> lock(mu_);
    return utterances_.size();
  }

  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  struct Heard {
    std::string wav;
    double duration;
    double at;
  };
  SteppingClock clock_{1000.0, 0.125};
  ScopedClockOverride clock_override_;
  std::mutex mu_;
  std::vector<Heard> utterances_;
  std::vector<std::pair<std::string, double>> pauses_;
};

TEST_F(LoopbackTest, ChosenSourceCutsSpeechEndedBySilenceFill) {
  auto e = loopback_engine();
  e->configure_devices(std::nullopt, 7);
  // 18 chunks (1.5 s) of speech, then nothing at all: the silence fill must end it.
  feed([](int step) { return step >= 2 && step < 20 ? speech_chunk() : std::string(); });
  ASSERT_TRUE(e->start_loopback());
  ASSERT_TRUE(eventually([&] { return utterance_count() == 1; }));
  EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 1);
  const auto capture = binding_.last_capture();
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->source.source_name, "qv_game.monitor");
  EXPECT_EQ(capture->frames_per_chunk, 4096);
  const auto pcm = mono_clip_samples(utterances_[0].wav, 48000);
  ASSERT_TRUE(pcm);
  EXPECT_NEAR(utterances_[0].duration, 1.5, 0.6);
  // Mixed down: the speech's own samples, not a channel pair.
  EXPECT_NE(pcm->find(pcm_of(speech_samples())), std::string::npos);

  e->stop_loopback();
  EXPECT_FALSE(e->loopback_running());
  EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 0);
  EXPECT_GE(capture->stops.load(), 1);
  EXPECT_EQ(capture->closes.load(), 1);
  EXPECT_EQ(binding_.created(), 1);
  EXPECT_EQ(binding_.terminated(), 1);
  const auto statuses = events_->statuses_copy();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], "Oyun Sesi (Loopback): Dinleniyor [Game Monitor]");
  EXPECT_EQ(statuses[1], "Oyun Sesi (Loopback): Durduruldu");
}

// A source playing in real time hands over a chunk every 85 ms, less often than the worker's
// 0.08 s wait ends, and some chunks come late. None of that is silence: the clip is exactly the
// chunks played and the kept tail, and the silence time-out still ends it once the source stops.
TEST_F(LoopbackTest, SteadyStreamSlowerThanTheWaitKeepsItsClipExact) {
  clock_.set_quantum(1.0 / 128);
  auto e = loopback_engine();
  auto source = std::make_shared<ChunkSchedule>(kChunkSec, 18);
  clock_.set_hook([this, source](double now) {
    const auto c = binding_.last_capture();
    if (!c) return;
    for (int n = source->due(now); n > 0; --n) c->deliver(speech_chunk());
  });
  ASSERT_TRUE(e->start_loopback());
  ASSERT_TRUE(eventually([&] { return utterance_count() == 1; }));
  e->stop_loopback();
  const auto pcm = mono_clip_samples(utterances_[0].wav, 48000);
  ASSERT_TRUE(pcm);
  std::string played;
  for (int i = 0; i < 18; ++i) played += pcm_of(speech_samples());
  played.append(3 * kFrames * 2, '\0');  // the segmenter's kept tail: 0.25 s in whole chunks
  EXPECT_EQ(pcm->size(), played.size());
  EXPECT_TRUE(*pcm == played);
  EXPECT_DOUBLE_EQ(utterances_[0].duration, 21 * kChunkSec);
  // Ended by the 0.45 s silence time-out, within a chunk period or two of it.
  const double ended_after = utterances_[0].at - source->last_at();
  EXPECT_GE(ended_after, 0.45);
  EXPECT_LT(ended_after, 0.45 + 3 * kChunkSec);
}

// Waits that end between the chunks of a playing source are not unvoiced time: a voiced run
// grows across them. A source that stops still lets the guard see the idle time.
TEST_F(LoopbackTest, GuardCountsOnlyTimeTheSourceWasQuiet) {
  clock_.set_quantum(1.0 / 128);
  const struct {
    const char* name;
    int chunks;
    double noise_limit, idle_limit;
    const char* reason;
    double paused_before;
  } cases[] = {
      {"voiced stream", 1000, 1.0, 30.0, "continuous_noise_15m", 1.0 + 2 * kChunkSec},
      {"stream that stops", 6, 1e12, 2.0, "inactivity_15m", 2.0 + 2 * kChunkSec},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pauses_.clear();
    auto e = loopback_engine();
    e->max_continuous_noise_seconds.store(c.noise_limit);
    e->max_idle_seconds.store(c.idle_limit);
    auto source = std::make_shared<ChunkSchedule>(kChunkSec, c.chunks);
    clock_.set_hook([this, source](double now) {
      const auto capture = binding_.last_capture();
      if (!capture) return;
      for (int n = source->due(now); n > 0; --n) capture->deliver(speech_chunk());
    });
    const double start = clock_.now();
    ASSERT_TRUE(e->start_loopback());
    const DaemonHandle worker = e->_loopback_thread;
    ASSERT_TRUE(worker.wait_for(10.0));
    ASSERT_EQ(pauses_.size(), 1u);
    EXPECT_EQ(pauses_[0].first, c.reason);
    EXPECT_LT(pauses_[0].second - start, c.paused_before);
    clock_.set_hook(nullptr);
  }
}

TEST_F(LoopbackTest, GuardPauseDropsARealChunksUtteranceButFollowsAFillsDelivery) {
  // Speech, then either silent chunks (the flush comes on a real chunk) or nothing (on a fill).
  for (const bool real_chunks : {true, false}) {
    SCOPED_TRACE(real_chunks ? "real chunks" : "silence fill");
    const auto script = [real_chunks](int step) {
      if (step >= 2 && step < 12) return speech_chunk();
      return real_chunks ? silent_chunk() : std::string();
    };
    // First learn when the utterance ends, then set the idle limit to fire exactly then.
    double flush_after = 0;
    {
      auto e = loopback_engine();
      feed(script);
      const double start = clock_.now();
      ASSERT_TRUE(e->start_loopback());
      ASSERT_TRUE(eventually([&] { return utterance_count() == 1; }));
      e->stop_loopback();
      flush_after = utterances_[0].at - start;
    }
    utterances_.clear();
    pauses_.clear();
    events_ = std::make_shared<EngineEvents>();
    auto e = loopback_engine();
    e->max_idle_seconds.store(flush_after);
    feed(script);
    const double start = clock_.now();
    ASSERT_TRUE(e->start_loopback());
    const DaemonHandle worker = e->_loopback_thread;
    ASSERT_TRUE(worker.wait_for(10.0));
    ASSERT_EQ(pauses_.size(), 1u);
    EXPECT_EQ(pauses_[0].first, "inactivity_15m");
    EXPECT_EQ(pauses_[0].second - start, flush_after);
    EXPECT_EQ(utterance_count(), real_chunks ? 0u : 1u);
    EXPECT_EQ(e->get_last_auto_pause_reason(), "inactivity_15m");
    EXPECT_FALSE(e->loopback_running());
    EXPECT_EQ(events_->statuses_copy().back(),
              "Sürekli dinleme kota koruması nedeniyle otomatik duraklatıldı (hareketsizlik / sürekli gürültü).");
    EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 0);
    // A stop after the pause still raises the id and follows the pause with its own status.
    e->stop_loopback();
    EXPECT_EQ(e->_loopback_run_id.load(), 2);
    const auto statuses = events_->statuses_copy();
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2].rfind("Sürekli dinleme", 0), 0u);
    EXPECT_EQ(statuses.back(), "Oyun Sesi (Loopback): Durduruldu");
  }
}

TEST_F(LoopbackTest, OurOwnSpeechMidUtteranceDropsIt) {
  auto e = loopback_engine();
  std::weak_ptr<EngineProbe> weak = e;
  // Speech for 30 chunks; our own speech plays over chunks 10 and 11.
  feed([weak](int step) {
    auto self = weak.lock();
    if (self && step == 10) self->begin_tts_playback();
    if (self && step == 12) self->end_tts_playback(0.0);
    return step < 30 ? speech_chunk() : std::string();
  });
  ASSERT_TRUE(e->start_loopback());
  // 4.2 s at most per utterance: the 18 chunks after the gate are one, the 10 before none.
  ASSERT_TRUE(eventually([&] { return utterance_count() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  e->stop_loopback();
  ASSERT_EQ(utterance_count(), 1u);
  EXPECT_LT(utterances_[0].duration, 18 * kChunkSec + 0.6);
  EXPECT_GT(utterances_[0].duration, 12 * kChunkSec);
}

TEST_F(LoopbackTest, RunFailuresClearTheFlagAndTheCount) {
  using Binding = qv::test::FakeLoopbackBinding;
  const std::vector<LoopbackSource> sources = binding_.sources;
  struct Case {
    const char* name;
    std::function<void(Binding&)> fail;
    const char* status;
  } cases[] = {
      {"binding missing", [](Binding& b) { b.missing = true; }, "Oyun Sesi (Loopback): libpulse yüklü değil."},
      {"instance fails otherwise", [](Binding& b) { b.create_throws_other = true; },
       "Oyun Sesi (Loopback) hatası: Exception"},
      {"capture does not open", [](Binding& b) { b.open_capture_fails = true; },
       "Oyun Sesi (Loopback) hatası: PulseAudioError"},
      {"capture does not start", [](Binding& b) { b.capture_start_fails = true; },
       "Oyun Sesi (Loopback) hatası: PulseAudioError"},
      {"no default source", [](Binding& b) { b.sources.clear(); }, "Oyun Sesi (Loopback) hatası: PulseAudioError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fail(binding_);
    events_ = std::make_shared<EngineEvents>();
    auto e = loopback_engine();
    ASSERT_TRUE(e->start_loopback());
    const DaemonHandle worker = e->_loopback_thread;
    ASSERT_TRUE(worker.wait_for(10.0));
    EXPECT_FALSE(e->loopback_running());
    EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 0);
    EXPECT_EQ(binding_.created(), binding_.terminated());
    EXPECT_EQ(events_->statuses_copy(), std::vector<std::string>{c.status});
    // A later start runs again: the flag did not stay up.
    binding_.missing = binding_.create_throws_other = binding_.open_capture_fails = binding_.capture_start_fails = false;
    binding_.sources = sources;
    ASSERT_TRUE(e->start_loopback());
    EXPECT_EQ(e->_loopback_run_id.load(), 2);
    ASSERT_TRUE(eventually([&] { return events_->statuses_copy().size() >= 2; }));
    EXPECT_EQ(events_->statuses_copy()[1], "Oyun Sesi (Loopback): Dinleniyor [Fake Monitor]");
    e->stop_loopback();
    EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 0);
  }
}

TEST_F(LoopbackTest, ChosenSourceAndPerProcessFallback) {
  // The per-process capture is offered but fails to activate whenever it is tried.
  process_loopback_.supported = true;
  process_loopback_.activate_result = qv::win::E_FAIL;
  const struct {
    std::optional<int> index;
    bool lookup_throws;
    const char* heard;
    int instances;
    int activations;
  } cases[] = {
      {7, false, "Game Monitor", 1, 0},        // a source that exists is used
      {99, false, "Fake Monitor", 2, 1},       // unknown: per-process tried, then a fresh instance's default
      {7, true, "Fake Monitor", 2, 1},         // a throwing look-up counts the same
      {std::nullopt, false, "Fake Monitor", 1, 1},  // none chosen: per-process first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heard);
    const int created = binding_.created();
    const int activations = process_loopback_.activate_calls.load();
    binding_.lookup_fails = c.lookup_throws;
    events_ = std::make_shared<EngineEvents>();
    auto e = loopback_engine();
    e->configure_devices(std::nullopt, c.index);
    ASSERT_TRUE(e->start_loopback());
    ASSERT_TRUE(eventually([&] { return !events_->statuses_copy().empty(); }));
    EXPECT_EQ(events_->statuses_copy()[0], std::string("Oyun Sesi (Loopback): Dinleniyor [") + c.heard + "]");
    EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 1);
    EXPECT_EQ(binding_.created() - created, c.instances);
    EXPECT_EQ(process_loopback_.activate_calls.load() - activations, c.activations);
    e->stop_loopback();
    EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 0);
    EXPECT_EQ(binding_.created(), binding_.terminated());
  }
}

TEST_F(LoopbackTest, InstanceIsUncountedEvenWhenItsTerminateFails) {
  binding_.terminate_fails = true;
  auto e = loopback_engine();
  ASSERT_TRUE(e->start_loopback());
  ASSERT_TRUE(eventually([&] { return detail::PORTAUDIO_LOOPBACK_ACTIVE() == 1; }));
  e->stop_loopback();
  EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 0);
  EXPECT_EQ(binding_.terminated(), 1);
}

TEST_F(LoopbackTest, StaleRunsNeitherQueueNorPause) {
  auto e = loopback_engine();
  BlockQueue q(4);
  EXPECT_FALSE(e->_lb_cb(q, 1, "ab"));  // no run: "complete", nothing queued
  EXPECT_FALSE(q.try_get());
  feed([](int) { return std::string(); });
  ASSERT_TRUE(e->start_loopback());
  EXPECT_TRUE(e->_lb_cb(q, 1, "ab"));
  EXPECT_TRUE(q.try_get());
  EXPECT_TRUE(e->_lb_cb(q, 1, ""));  // nothing to queue, still current
  EXPECT_FALSE(q.try_get());
  EXPECT_FALSE(e->_lb_cb(q, 0, "ab"));  // an older run's callback
  // An older run's guard must not pause the current one.
  EXPECT_FALSE(e->_auto_pause_loopback(0, "inactivity_15m"));
  EXPECT_TRUE(e->loopback_running());
  EXPECT_EQ(e->get_last_auto_pause_reason(), "");
  EXPECT_TRUE(pauses_.empty());
  e->stop_loopback();
}

}  // namespace
}  // namespace qv::sound_core::test
