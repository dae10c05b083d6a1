// The hands-free worker on the fake backend, with a clock that moves only while the worker
// waits: each wait step feeds the stream what the test's script says for that moment.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "common/clock.h"
#include "sound_core/engine_probe.h"
#include "sound_core/test_signals.h"
#include "sound_core/wav.h"

namespace qv::sound_core::test {
namespace {

constexpr size_t kBlock = 640;  // 40 ms at 16 kHz

std::string speech_block() { return sine_pcm(1000, 16000, kBlock, 3000, 0.3); }
std::string quiet_block() { return alternating_pcm(kBlock, 10); }

class MicVadTest : public EngineTest {
 protected:
  MicVadTest() : clock_override_(clock_) {}
  ~MicVadTest() override {
    clock_.set_hook(nullptr);
    stop_engines();
  }

  // Each wait step of the worker hands the open stream script(step, now); empty: nothing.
  void feed(std::function<std::string(int step, double now)> script) {
    auto n = std::make_shared<int>(0);
    clock_.set_hook([this, script, n](double now) {
      const auto s = backend_.last_stream();
      if (!s) return;
      const std::string pcm = script((*n)++, now);
      if (!pcm.empty()) s->deliver(pcm);
    });
  }

  std::shared_ptr<EngineProbe> engine_with_pause_record() {
    auto o = recording_options(events_);
    o.on_mic_vad_auto_paused = [this](const std::string& reason) {
      std::lock_guard<std::mutex> lock(mu_);
      pauses_.push_back({reason, monotonic_now()});
    };
    return make_engine(std::move(o));
  }

  // Starts a run and waits for its worker to end on its own.
  DaemonHandle run_to_end(const std::shared_ptr<EngineProbe>& e) {
    EXPECT_TRUE(e->start_mic_vad());
    DaemonHandle worker = e->_mic_vad_thread;
    EXPECT_TRUE(worker.wait_for(20.0)) << "the run did not end";
    return worker;
  }

  SteppingClock clock_{1000.0, 0.125};
  ScopedClockOverride clock_override_;
  std::mutex mu_;
  std::vector<std::pair<std::string, double>> pauses_;
};

TEST_F(MicVadTest, QuietRunPausesAtTheIdleLimitWithAndWithoutBlocks) {
  for (const bool blocks : {true, false}) {
    SCOPED_TRACE(blocks ? "quiet blocks" : "no blocks");
    events_ = std::make_shared<EngineEvents>();
    pauses_.clear();
    auto e = engine_with_pause_record();
    e->max_idle_seconds.store(0.5);
    feed([blocks](int, double) { return blocks ? quiet_block() : std::string(); });
    const double start = clock_.now();
    run_to_end(e);
    ASSERT_EQ(pauses_.size(), 1u);
    EXPECT_EQ(pauses_[0].first, "inactivity");
    if (blocks) {
      // A block every 0.125 s: the one at exactly 0.5 s pauses (equality counts).
      EXPECT_EQ(pauses_[0].second - start, 0.5);
    } else {
      // Noticed at the end of a 0.15 s wait.
      EXPECT_GE(pauses_[0].second - start, 0.5);
      EXPECT_LE(pauses_[0].second - start, 0.5 + 0.15 + 0.125);
    }
    EXPECT_FALSE(e->mic_vad_running());
    const auto statuses = events_->statuses_copy();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "Mikrofon VAD: Serbest konuşma aktif (sessizlikte kota yemez)");
    EXPECT_EQ(statuses[1], "Mikrofon VAD: Uzun süre sessizlik nedeniyle otomatik durduruldu.");
    const auto levels = events_->levels_copy();
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.back().level, 0.0);
    EXPECT_FALSE(levels.back().active);
    EXPECT_EQ(backend_.last_stream()->closes.load(), 1);
    EXPECT_GE(backend_.last_stream()->stops.load(), 1);
  }
}

TEST_F(MicVadTest, SpeechThenSilenceDeliversOneMonoUtteranceOnTheWorker) {
  auto e = make_recording_engine();
  e->set_mic_clarity_boost(false);
  std::string spoken;
  feed([&spoken](int step, double) {
    if (step >= 5 && step < 30) {
      spoken += speech_block();
      return speech_block();
    }
    return quiet_block();
  });
  ASSERT_TRUE(e->start_mic_vad());
  const DaemonHandle worker = e->_mic_vad_thread;
  for (int i = 0; i < 2000 && events_->utterances_copy().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  e->stop_mic_vad();
  EXPECT_FALSE(worker.alive());

  const auto utterances = events_->utterances_copy();
  ASSERT_EQ(utterances.size(), 1u);
  EXPECT_EQ(utterances[0].thread, "qv-mic-vad");
  const auto pcm = mono_clip_samples(utterances[0].wav, 16000);
  ASSERT_TRUE(pcm);
  EXPECT_NEAR(utterances[0].duration, static_cast<double>(pcm->size()) / 32000.0, 1e-9);
  // Boost off: the segmenter's own samples, the whole speech among them.
  EXPECT_NE(pcm->find(spoken), std::string::npos);
  const auto statuses = events_->statuses_copy();
  const std::string ready = "Mikrofon VAD: Ses hazır (" + detail::one_decimal(utterances[0].duration) + " sn), çevriliyor...";
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), ready), statuses.end());
  // Speech past an RMS of 1800 meters as 100 (the cap), a quiet block of 10 as 10 / 1800 of it.
  double loudest = 0;
  for (const auto& l : events_->levels_copy()) loudest = std::max(loudest, l.level);
  EXPECT_EQ(loudest, 100.0);
  EXPECT_NEAR(events_->levels_copy().front().level, 10.0 / 1800.0 * 100.0, 1e-3);
}

TEST_F(MicVadTest, DurationsShowOneDecimal) {
  const std::pair<double, const char*> cases[] = {{2.44, "2.4"}, {2.45, "2.5"}, {0.38, "0.4"}, {10.0, "10.0"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(detail::one_decimal(v), text) << v;
}

TEST_F(MicVadTest, GateMidSpeechDropsTheUtterance) {
  auto e = make_recording_engine();
  std::weak_ptr<EngineProbe> weak = e;
  // Speech from step 5 to 40; our own speech plays from step 15 to 20 (its tail ends at once).
  feed([weak](int step, double) {
    auto self = weak.lock();
    if (self && step == 15) self->begin_tts_playback();
    if (self && step == 20) self->end_tts_playback(0.0);
    return step >= 5 && step < 40 ? speech_block() : quiet_block();
  });
  ASSERT_TRUE(e->start_mic_vad());
  // Long enough for the speech after the gate to end on silence and be delivered.
  for (int i = 0; i < 3000 && events_->utterances_copy().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  e->stop_mic_vad();
  // Only what followed the gate: 20 blocks of speech at most, never the 35 of the whole.
  const auto utterances = events_->utterances_copy();
  ASSERT_EQ(utterances.size(), 1u);
  EXPECT_LT(utterances[0].duration, 20 * 0.04 + 0.6);
  // The gated blocks were metered as silence.
  bool gated_zero = false;
  for (const auto& l : events_->levels_copy()) gated_zero = gated_zero || (l.active && l.level == 0.0);
  EXPECT_TRUE(gated_zero);
}

TEST_F(MicVadTest, FailuresEndTheRunWithTheirKind) {
  struct Case {
    const char* name;
    std::function<void()> utterance_throws;  // empty: the stream fails to open instead
    const char* status;
  } cases[] = {
      {"open", nullptr, "Mikrofon VAD hatası: PortAudioError"},
      {"callback", [] { throw std::runtime_error("boom"); }, "Mikrofon VAD hatası: Exception"},
      {"callback PortAudio", [] { throw PortAudioError("boom"); }, "Mikrofon VAD hatası: PortAudioError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_ = std::make_shared<EngineEvents>();
    backend_.devices_list[0].unopenable = !c.utterance_throws;
    auto o = recording_options(events_);
    auto throws = c.utterance_throws;
    if (throws) o.on_mic_utterance = [throws](const std::string&, double) { throws(); };
    auto e = make_engine(std::move(o));
    feed([](int step, double) { return step < 25 ? speech_block() : quiet_block(); });
    run_to_end(e);
    const auto statuses = events_->statuses_copy();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), c.status);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Mikrofon VAD: Serbest konuşma aktif (sessizlikte kota yemez)"),
              c.utterance_throws ? 1 : 0);
    EXPECT_FALSE(e->mic_vad_running());
    EXPECT_FALSE(events_->levels_copy().back().active);
    if (c.utterance_throws) {
      EXPECT_EQ(backend_.last_stream()->closes.load(), 1);
    }
    // The next press starts a fresh run.
    backend_.devices_list[0].unopenable = false;
    ASSERT_TRUE(e->start_mic_vad());
    EXPECT_TRUE(e->mic_vad_running());
    e->stop_mic_vad();
  }
}

TEST_F(MicVadTest, RestartFromThePauseKeepsTheNewRun) {
  std::weak_ptr<EngineProbe> weak;
  auto o = recording_options(events_);
  bool restarted = false;
  o.on_mic_vad_auto_paused = [&weak, &restarted](const std::string&) {
    // Before the paused worker's end steps run.
    auto self = weak.lock();
    if (!self || restarted) return;
    restarted = true;
    self->max_idle_seconds.store(900.0);
    self->start_mic_vad();
  };
  auto e = make_engine(std::move(o));
  weak = e;
  e->max_idle_seconds.store(0.5);
  feed([](int, double) { return quiet_block(); });
  ASSERT_TRUE(e->start_mic_vad());
  const DaemonHandle first = e->mic_vad_worker();
  ASSERT_TRUE(first.wait_for(20.0));
  // The new run is up, its worker alive; the old end steps left both alone.
  EXPECT_TRUE(restarted);
  EXPECT_TRUE(e->mic_vad_running());
  EXPECT_EQ(e->_mic_vad_run_id.load(), 2);
  EXPECT_TRUE(e->mic_vad_worker().alive());
  e->stop_mic_vad();
  EXPECT_FALSE(e->mic_vad_running());
}

TEST_F(MicVadTest, LiveThresholdAppliesFromTheNextBlockAndStaleCallbacksQueueNothing) {
  auto e = make_recording_engine();
  std::weak_ptr<EngineProbe> weak = e;
  // The run's segmenter is built at 95; from step 3 on the engine asks for more than the speech has.
  feed([weak](int step, double) {
    if (auto self = weak.lock(); self && step == 3) self->_mic_rms_threshold.store(5000.0);
    return step >= 5 && step < 30 ? speech_block() : quiet_block();
  });
  ASSERT_TRUE(e->start_mic_vad());
  const DaemonHandle worker = e->mic_vad_worker();
  e->max_idle_seconds.store(10.0);  // the quiet run then pauses on its own
  ASSERT_TRUE(worker.wait_for(20.0));
  EXPECT_TRUE(events_->utterances_copy().empty());

  BlockQueue q(4);
  const std::string block = quiet_block();
  const auto* samples = reinterpret_cast<const int16_t*>(block.data());
  e->_vad_cb(q, e->_mic_vad_run_id.load(), samples, kBlock);  // the run has ended: nothing
  EXPECT_FALSE(q.try_get());
  ASSERT_TRUE(e->start_mic_vad());
  e->_vad_cb(q, e->_mic_vad_run_id.load() - 1, samples, kBlock);  // an older run's stream
  EXPECT_FALSE(q.try_get());
  e->_vad_cb(q, e->_mic_vad_run_id.load(), samples, kBlock);
  const BlockQueue::Block got = q.try_get();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, block);
  e->stop_mic_vad();
}

// On the real clock a reader sleeps through its whole wait in one sleep: a put ends it with the
// block, and a stop (the flag, then wake()) ends it empty at once rather than when it runs out.
TEST(BlockQueueWait, APutOrAStopsWakeEndsTheOneLongSleep) {
  BlockQueue q(4);
  std::atomic<bool> wanted{true};
  auto reader = std::async(std::launch::async, [&] { return q.get(60.0, [&] { return wanted.load(); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(q.try_put(std::make_shared<const std::string>("ab")));
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const BlockQueue::Block got = reader.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "ab");

  reader = std::async(std::launch::async, [&] { return q.get(60.0, [&] { return wanted.load(); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  wanted = false;
  q.wake();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(reader.get());
}

}  // namespace
}  // namespace qv::sound_core::test
