// The per-process loopback run in a scripted process-loopback world, with a clock that moves
// only while the run sleeps between reads: each sleep may hand the capture client one packet.
#include <gtest/gtest.h>

#include <functional>

#include "common/clock.h"
#include "sound_core/engine_probe.h"
#include "sound_core/test_signals.h"
#include "sound_core/wav.h"

namespace qv::sound_core::test {
namespace {

constexpr double kSleep = 1.0 / 32;  // each 0.025 s sleep of the run moves the clock this far

std::vector<int16_t> speech_samples(size_t frames) { return sine(750, 48000, frames, 3000, 0.3); }

qv::test::FakePacket stereo_packet(const std::vector<int16_t>& mono, uint32_t flags = 0) {
  std::vector<int16_t> stereo;
  for (int16_t v : mono) stereo.insert(stereo.end(), 2, v);
  qv::test::FakePacket p;
  p.frames = static_cast<uint32_t>(mono.size());
  p.flags = flags;
  p.data = pcm_of(stereo);
  return p;
}

class ProcessLoopbackTest : public EngineTest {
 protected:
  ProcessLoopbackTest() : clock_override_(clock_) { process_loopback_.supported = true; }
  ~ProcessLoopbackTest() override {
    clock_.set_hook(nullptr);
    stop_engines();
    process_loopback_.wait_quiet();
  }

  // Each sleep of an open run may push script(step) (absent: nothing).
  void feed(std::function<std::optional<qv::test::FakePacket>(int step)> script) {
    auto n = std::make_shared<int>(0);
    clock_.set_hook([this, script, n](double) {
      auto e = engine_.lock();
      if (!e || !e->_process_loopback_active.load()) return;
      if (auto p = script((*n)++)) process_loopback_.push_packet(std::move(*p));
    });
  }

  std::shared_ptr<EngineProbe> engine(std::function<void()> on_utterance_extra = nullptr) {
    auto o = recording_options(events_);
    o.on_loopback_utterance = [this, on_utterance_extra](const std::string& wav, double duration) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        utterances_.push_back({wav, duration});
      }
      if (on_utterance_extra) on_utterance_extra();
    };
    o.on_loopback_auto_paused = [this](const std::string& reason) {
      std::lock_guard<std::mutex> lock(mu_);
      pauses_.push_back({reason, monotonic_now()});
    };
    auto e = make_engine(std::move(o));
    // Fake time races ahead while the run sleeps: no guard pause unless a test asks for one.
    e->max_idle_seconds.store(1e12);
    e->max_continuous_noise_seconds.store(1e12);
    engine_ = e;
    return e;
  }

  size_t utterance_count() {
    std::lock_guard<std::mutex> lock(mu_);
    return utterances_.size();
  }

  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  }

  const std::string kListening = "Oyun Sesi (Win11 İzole Loopback): Dinleniyor [Kendi TTS Dışlandı]";
  SteppingClock clock_{1000.0, kSleep};
  ScopedClockOverride clock_override_;
  std::weak_ptr<EngineProbe> engine_;
  std::mutex mu_;
  std::vector<std::pair<std::string, double>> utterances_;
  std::vector<std::pair<std::string, double>> pauses_;
};

TEST_F(ProcessLoopbackTest, PlayedSpeechBecomesOneMonoUtteranceWithoutTheEchoGate) {
  auto e = engine();
  e->begin_tts_playback();  // our own speech never reaches this capture: the gate is not asked
  // 72 packets of 1024 frames (18 chunks, 1.5 s), then silence ticks end the utterance.
  feed([](int step) -> std::optional<qv::test::FakePacket> {
    if (step >= 72) return std::nullopt;
    return stereo_packet(speech_samples(1024));
  });
  ASSERT_TRUE(e->start_loopback());
  ASSERT_TRUE(eventually([&] { return utterance_count() == 1; }));
  EXPECT_TRUE(e->_process_loopback_active.load());
  const auto pcm = mono_clip_samples(utterances_[0].first, 48000);
  ASSERT_TRUE(pcm);
  EXPECT_NEAR(utterances_[0].second, 1.5, 0.6);
  EXPECT_NE(pcm->find(pcm_of(speech_samples(1024))), std::string::npos);
  // The audio library's path stayed closed.
  EXPECT_EQ(binding_.created(), 0);
  EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 0);

  e->stop_loopback();
  EXPECT_FALSE(e->_process_loopback_active.load());
  EXPECT_FALSE(e->loopback_running());
  EXPECT_EQ(process_loopback_.stop_calls.load(), 1);
  EXPECT_EQ(events_->statuses_copy(), (std::vector<std::string>{kListening, "Oyun Sesi (Loopback): Durduruldu"}));
  e->end_tts_playback(0.0);
}

// Whole chunks played in real time, some late: reads between them come back empty for longer
// than 0.08 s, which is not silence. The clip is exactly what was played and the kept tail, and
// the silence time-out still ends it once the packets stop.
TEST_F(ProcessLoopbackTest, SteadyStreamWithEmptyReadsKeepsItsClipExact) {
  auto ended_at = std::make_shared<std::atomic<double>>(0.0);
  auto e = engine([ended_at] { ended_at->store(monotonic_now()); });
  auto source = std::make_shared<ChunkSchedule>(4096.0 / 48000, 18);
  clock_.set_hook([this, source](double now) {
    auto self = engine_.lock();
    if (!self || !self->_process_loopback_active.load()) return;
    for (int n = source->due(now); n > 0; --n) process_loopback_.push_packet(stereo_packet(speech_samples(4096)));
  });
  ASSERT_TRUE(e->start_loopback());
  ASSERT_TRUE(eventually([&] { return utterance_count() == 1; }));
  e->stop_loopback();
  const auto pcm = mono_clip_samples(utterances_[0].first, 48000);
  ASSERT_TRUE(pcm);
  std::string played;
  for (int i = 0; i < 18; ++i) played += pcm_of(speech_samples(4096));
  played.append(3 * 4096 * 2, '\0');  // the segmenter's kept tail: 0.25 s in whole chunks
  EXPECT_EQ(pcm->size(), played.size());
  EXPECT_TRUE(*pcm == played);
  EXPECT_DOUBLE_EQ(utterances_[0].second, 21 * 4096.0 / 48000);
  // Ended by the 0.45 s silence time-out, within a chunk period or two of it.
  const double ended_after = ended_at->load() - source->last_at();
  EXPECT_GE(ended_after, 0.45);
  EXPECT_LT(ended_after, 0.45 + 3 * 4096.0 / 48000);
}

TEST_F(ProcessLoopbackTest, GuardTicksFollowTheReads) {
  const struct {
    const char* name;
    std::function<std::optional<qv::test::FakePacket>(int)> script;
    double max_idle;
    double paused_after;  // exact, or the least when `at_least`
    bool at_least;
  } cases[] = {
      // Nothing arrives: a tick once the time no packet covers is half a chunk past the chunk
      // that may still be coming (0.128 s), at the fifth sleep.
      {"empty reads", [](int) { return std::nullopt; }, 0.05, 5 * kSleep, false},
      // Packets that never fill a chunk: no tick and no guard until the chunk of the 41st.
      {"partial packets", [](int) { return std::optional(stereo_packet(std::vector<int16_t>(100, 0))); }, 0.05, 40 * kSleep,
       true},
      // A silent packet is a chunk like any other, taken at the first read after it.
      {"silent packets",
       [](int) { return std::optional(stereo_packet(std::vector<int16_t>(4096, 9), qv::win::AUDCLNT_BUFFERFLAGS_SILENT)); },
       kSleep, kSleep, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pauses_.clear();
    auto e = engine();
    e->max_idle_seconds.store(c.max_idle);
    feed(c.script);
    const double start = clock_.now();
    ASSERT_TRUE(e->start_loopback());
    const DaemonHandle worker = e->_loopback_thread;
    ASSERT_TRUE(worker.wait_for(10.0));
    ASSERT_EQ(pauses_.size(), 1u);
    EXPECT_EQ(pauses_[0].first, "inactivity_15m");
    if (c.at_least) {
      EXPECT_GE(pauses_[0].second - start, c.paused_after);
    } else {
      EXPECT_EQ(pauses_[0].second - start, c.paused_after);
    }
    EXPECT_FALSE(e->loopback_running());
    EXPECT_FALSE(e->_process_loopback_active.load());
  }
}

TEST_F(ProcessLoopbackTest, FailedActivationAnswersFalseWithoutAnyTrace) {
  process_loopback_.activate_result = qv::win::E_FAIL;
  auto e = engine();
  EXPECT_FALSE(e->_run_win11_isolated_loopback(135.0, 1));
  EXPECT_TRUE(events_->statuses_copy().empty());
  EXPECT_FALSE(e->_process_loopback_active.load());
}

TEST_F(ProcessLoopbackTest, RunStaleOnceOpenAnnouncesClosesAndAnswersTrue) {
  auto e = engine();
  EXPECT_TRUE(e->_run_win11_isolated_loopback(135.0, 5));  // no run is current
  EXPECT_EQ(events_->statuses_copy(), std::vector<std::string>{kListening});
  EXPECT_FALSE(e->_process_loopback_active.load());
  EXPECT_EQ(process_loopback_.stop_calls.load(), 1);
}

TEST_F(ProcessLoopbackTest, CallbackFailureClosesTheStreamAndEndsTheRunSilently) {
  auto e = engine([] { throw std::runtime_error("boom"); });
  feed([](int step) -> std::optional<qv::test::FakePacket> {
    if (step >= 60) return std::nullopt;
    return stereo_packet(speech_samples(1024));
  });
  ASSERT_TRUE(e->start_loopback());
  const DaemonHandle worker = e->_loopback_thread;
  ASSERT_TRUE(worker.wait_for(10.0));
  EXPECT_EQ(utterance_count(), 1u);
  EXPECT_FALSE(e->loopback_running());
  EXPECT_FALSE(e->_process_loopback_active.load());
  EXPECT_EQ(process_loopback_.stop_calls.load(), 1);
  // As the first choice the worker adds no status of its own and opens nothing else.
  EXPECT_EQ(events_->statuses_copy(), std::vector<std::string>{kListening});
  EXPECT_EQ(binding_.created(), 0);
}

}  // namespace
}  // namespace qv::sound_core::test
