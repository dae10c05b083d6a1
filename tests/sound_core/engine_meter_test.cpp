// The take's meter thread on a clock that only its sleeps move: level pacing, the auto-stop
// limits, the echo gate, and takes that end by themselves with all their audio.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/daemon.h"
#include "sound_core/engine_probe.h"
#include "sound_core/test_signals.h"

namespace qv::sound_core::test {
namespace {

// 50 ms at 16 kHz of a 1 kHz tone the speech-frame test takes as voiced (whole periods,
// so consecutive pieces join into one continuous tone).
const std::string& voiced_piece() {
  static const std::string pcm = sine_pcm(1000, 16000, 800, 3000, 0.3);
  return pcm;
}
const std::string& silent_piece() {
  static const std::string pcm(1600, '\0');
  return pcm;
}

bool wait_until(const std::function<bool()>& done, double seconds = 10.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class MeterTest : public EngineTest {
 protected:
  // A meter notices its take's end at its next sleep; none may still read this clock after it goes.
  ~MeterTest() override {
    clock_.set_hook(nullptr);
    stop_engines();
    wait_until([] {
      for (const auto& n : running_daemon_names()) {
        if (n == "qv-mic-meter" || n == "qv-mic-autostop") return false;
      }
      return true;
    });
  }

  // Each meter sleep hands the open stream the piece `feed` chooses for the time slept into.
  void feed_with(std::function<const std::string*(double elapsed)> feed) {
    clock_.set_hook([this, feed](double now) {
      if (const std::string* piece = feed(now - t0_)) {
        if (auto s = backend_.last_stream()) s->deliver(*piece);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
  }

  SteppingClock clock_{1000.0};
  ScopedClockOverride clock_override_{clock_};
  const double t0_ = 1000.0;
};

TEST_F(MeterTest, LevelsAreReportedAtMostEveryEightyMilliseconds) {
  auto e = make_recording_engine();
  feed_with([](double) { return &voiced_piece(); });
  ASSERT_TRUE(e->start_mic_capture());
  ASSERT_TRUE(wait_until([&] { return events_->levels_copy().size() >= 4; }));
  e->stop_mic_capture();
  const auto levels = events_->levels_copy();
  // The start's (0.0, true), then the meter at 0, 0.10 and 0.20 s: its first pass reports
  // at once, on a take that has no block yet.
  EXPECT_EQ(levels[0].level, 0.0);
  EXPECT_NEAR(levels[1].at - t0_, 0.0, 1e-9);
  EXPECT_EQ(levels[1].level, 0.0);
  EXPECT_NEAR(levels[2].at - t0_, 0.10, 1e-9);
  EXPECT_NEAR(levels[3].at - t0_, 0.20, 1e-9);
  // A 3000-amplitude tone has RMS 2121: the meter tops out at 100.
  EXPECT_EQ(levels[2].level, 100.0);
  for (size_t i = 0; i + 1 < levels.size(); ++i) EXPECT_TRUE(levels[i].active);
  EXPECT_FALSE(levels.back().active);
}

TEST_F(MeterTest, ToggleTakeEndsItselfAtItsLimits) {
  struct Row {
    const char* name;
    std::optional<double> silence;
    bool speech;
    bool gated;
    double ends_at;
  };
  const Row rows[] = {
      {"nobody speaks, silence 1.2", 1.2, false, false, 5.0},
      {"nobody speaks, silence 2.0", 2.0, false, false, 7.0},
      {"silence 9 held at 4.0: no-speech 14 s, so the 12 s maximum comes first", 9.0, false, false, 12.0},
      {"continuous speech", std::nullopt, true, false, 12.0},
      {"speech while our own speech plays counts as none", std::nullopt, true, true, 5.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    events_ = std::make_shared<EngineEvents>();
    auto e = make_recording_engine();
    if (r.gated) e->begin_tts_playback();
    const double start = clock_.now();
    feed_with([&r](double) { return r.speech ? &voiced_piece() : &silent_piece(); });
    ASSERT_TRUE(e->start_mic_capture(true, r.silence));
    EXPECT_EQ(events_->statuses_copy().front(), "Mikrofon: Açık dinleniyor (sessizlikte otomatik bırakır)...");
    ASSERT_TRUE(wait_until([&] { return events_->ends() == 1; }));
    ASSERT_TRUE(wait_until([&] { return !e->mic_active(); }));
    const auto levels = events_->levels_copy();
    const double ended = levels.back().at - start;
    EXPECT_FALSE(levels.back().active);
    EXPECT_GE(ended, r.ends_at - 1e-6);
    EXPECT_LE(ended, r.ends_at + 0.05 + 1e-6);
    if (r.speech && !r.gated) {
      ASSERT_EQ(events_->utterances_copy().size(), 1u);
      EXPECT_EQ(events_->utterances_copy()[0].thread, "qv-mic-autostop");
    }
    clock_.set_hook(nullptr);
  }
}

TEST_F(MeterTest, PhraseThenSilenceDeliversTheWholeTake) {
  auto e = make_recording_engine();
  e->set_mic_clarity_boost(false);
  std::atomic<size_t> fed_bytes{0};
  feed_with([&](double elapsed) {
    const std::string* piece = elapsed <= 1.0 + 1e-9 ? &voiced_piece() : &silent_piece();
    fed_bytes += piece->size();
    return piece;
  });
  ASSERT_TRUE(e->start_mic_capture(true));
  ASSERT_TRUE(wait_until([&] { return events_->ends() == 1; }));
  const auto utt = events_->utterances_copy();
  ASSERT_EQ(utt.size(), 1u);
  EXPECT_EQ(utt[0].thread, "qv-mic-autostop");
  // Ended by the segmenter after the silence time-out, well before the no-speech limit.
  EXPECT_GT(utt[0].duration, 2.0);
  EXPECT_LT(utt[0].duration, 3.0);
  // All recorded audio, not only the segmenter's utterance.
  EXPECT_EQ(utt[0].wav.size(), 44 + fed_bytes.load());
}

TEST_F(MeterTest, PushToTalkTakeNeverEndsByItself) {
  auto e = make_recording_engine();
  feed_with([](double) { return &silent_piece(); });
  ASSERT_TRUE(e->start_mic_capture());
  ASSERT_TRUE(wait_until([&] { return clock_.now() - t0_ > 30.0; }));
  EXPECT_TRUE(e->mic_active());
  EXPECT_EQ(events_->ends(), 0u);
  e->stop_mic_capture();
  EXPECT_EQ(events_->ends(), 1u);
}

TEST_F(MeterTest, StaleAutoStopAndMeterLeaveTheNextTakeAlone) {
  auto e = make_recording_engine();
  feed_with([](double) { return &voiced_piece(); });
  ASSERT_TRUE(e->start_mic_capture());
  const uint64_t first = e->_mic_take_id.load();
  e->stop_mic_capture();
  ASSERT_TRUE(e->start_mic_capture());
  EXPECT_NE(e->_mic_take_id.load(), first);
  // A late auto-stop of the first take does nothing to the second.
  EXPECT_EQ(e->_stop_mic_capture(first), std::make_pair(std::string(), 0.0));
  EXPECT_TRUE(e->mic_active());
  // Only the open take's meter keeps running.
  EXPECT_TRUE(wait_until([] {
    const auto names = running_daemon_names();
    return std::count(names.begin(), names.end(), "qv-mic-meter") == 1;
  }));
  e->stop_mic_capture();
  EXPECT_EQ(events_->ends(), 2u);
}

}  // namespace
}  // namespace qv::sound_core::test
