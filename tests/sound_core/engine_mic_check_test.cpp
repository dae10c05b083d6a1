// The microphone test on the fake backend and a fake output: which device and rate it records
// from, what it measures and answers, and the echo gate around its playback. The recording
// waits on a clock that moves only while it waits; each wait step hands the open stream a block.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "sound_core/engine_probe.h"
#include "sound_core/facilities.h"
#include "sound_core/test_signals.h"
#include "sound_core/tts_fakes.h"

namespace qv::sound_core::test {
namespace {

using Attempts = std::vector<std::pair<std::optional<int>, int>>;

// Records whether the echo gate was up whenever an output opened.
class GateProbeOutput : public AudioOutput {
 public:
  // The gate is sampled before the call goes on to the inner output, so an open that then fails
  // still leaves its sample.
  std::unique_ptr<OutputStream> open_output(std::optional<int> device, int rate, int channels) override {
    if (auto e = engine.lock()) gate_seen.push_back(e->is_tts_gate_active());
    return inner.open_output(device, rate, channels);
  }
  std::optional<double> default_output_rate(std::optional<int> device) override {
    return inner.default_output_rate(device);
  }
  // Weak, so this probe never extends the life of a test's engine; once the engine is gone, opens
  // are forwarded without a sample.
  std::weak_ptr<EngineProbe> engine;
  std::vector<bool> gate_seen;
  FakeAudioOutput inner;
};

class MicCheckTest : public EngineTest {
 protected:
  MicCheckTest() : clock_override_(clock_), seams_(TtsPlaybackSeams{&output_, nullptr, nullptr, nullptr}) {
    // A second microphone, the one the tests choose.
    qv::test::FakeAudioDevice chosen;
    chosen.name = "Chosen Mic";
    chosen.default_sample_rate = 44100.0;
    // Appended behind the device the backend already has, so this one gets index 1, which the
    // attempt table uses as the chosen device.
    backend_.devices_list.push_back(chosen);
    // 160 samples are 10 ms at 16 kHz, ten whole periods of the tone, so repeated blocks join
    // without a jump. The 0.3 phase makes the first sample nonzero, which the volume check relies
    // on.
    set_block(sine_pcm(1000, 16000, 160, 8000, 0.3));
  }
  ~MicCheckTest() override {
    // The hook uses this fixture's backend, so it is removed before the engines are stopped and
    // the members go.
    clock_.set_hook(nullptr);
    stop_engines();
  }

  // Every wait step of the recording hands the open stream this block (nothing when empty).
  void set_block(std::string block) {
    clock_.set_hook([this, block](double) {
      if (auto s = backend_.last_stream(); s && !block.empty()) s->deliver(block);
    });
  }

  std::shared_ptr<EngineProbe> engine() {
    auto e = make_recording_engine();
    // The probe follows the newest engine; a test that builds one per case has the gate of the
    // current case sampled.
    output_.engine = e;
    return e;
  }

  SteppingClock clock_{1000.0, 0.01};
  ScopedClockOverride clock_override_;
  GateProbeOutput output_;
  // Declared after the output it points to, so it is destroyed first; the clock override stands
  // after its clock for the same reason.
  ScopedTtsPlaybackSeams seams_;
};

// Each device is tried at 16000 Hz and then at its own rate, the chosen device before the default.
// With nothing chosen, the default takes both turns, which is why the last row lists the same pair
// twice.
TEST_F(MicCheckTest, AttemptsFallBackThroughRatesAndTheDefaultInput) {
  const struct {
    const char* name;
    std::optional<int> chosen;
    std::set<int> chosen_refuses, default_refuses;
    Attempts attempts;
    const char* error;  // empty: recorded
  } cases[] = {
      {"chosen at the engine rate", 1, {}, {}, {{1, 16000}}, ""},
      {"chosen at its own rate", 1, {16000}, {}, {{1, 16000}, {1, 44100}}, ""},
      {"chosen fails both", 1, {16000, 44100}, {}, {{1, 16000}, {1, 44100}, {std::nullopt, 16000}}, ""},
      {"default at its own rate", std::nullopt, {}, {16000}, {{std::nullopt, 16000}, {std::nullopt, 48000}}, ""},
      {"nothing records",
       std::nullopt,
       {},
       {16000, 48000},
       {{std::nullopt, 16000}, {std::nullopt, 48000}, {std::nullopt, 16000}, {std::nullopt, 48000}},
       "Mikrofon testi başlatılamadı (PortAudioError)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv::test::FakeAudioBackend backend;
    // A fresh backend per case keeps the attempt list to that case alone. Index 0 is the default
    // input and index 1 the chosen one.
    backend.devices_list = backend_.devices_list;
    backend.devices_list[0].refused_rates = c.default_refuses;
    backend.devices_list[1].refused_rates = c.chosen_refuses;
    ScopedAudioBackendOverride use(backend);
    clock_.set_hook([&backend](double) {
      if (auto s = backend.last_stream()) s->deliver(std::string(3200, '\x01'));
    });
    auto e = engine();
    e->configure_devices(c.chosen, std::nullopt);
    const MicClarityTestResult r = e->run_mic_clarity_test();
    EXPECT_EQ(backend.open_attempts(), c.attempts);
    EXPECT_EQ(r.ok, std::string(c.error).empty());
    EXPECT_EQ(r.error, c.error);
    if (r.ok) {
      // Played back at the rate it was recorded at.
      ASSERT_FALSE(output_.inner.played().empty());
      EXPECT_EQ(output_.inner.played().back().rate, c.attempts.back().second);
    }
    // Streams of abandoned attempts count too: each one handed out must be closed exactly once.
    for (const auto& s : backend.streams()) EXPECT_EQ(s->closes.load(), 1);
  }
}

TEST_F(MicCheckTest, StreamThatNeverFillsTimesOut) {
  // With an empty block the clock still advances but no audio arrives, so only the deadline can
  // end an attempt.
  set_block("");
  auto e = engine();
  const double start = clock_.now();
  const MicClarityTestResult r = e->run_mic_clarity_test(2.0);
  EXPECT_EQ(r.error, "Mikrofon testi başlatılamadı (TimeoutError).");
  // A time-out moves on to the next attempt just as a refused rate does, so all four run before
  // the error is answered.
  EXPECT_EQ(backend_.open_attempts().size(), 4u);
  // Each attempt waited 2 x 2.0 + 2 s.
  EXPECT_NEAR(clock_.now() - start, 4 * 6.0, 4 * 0.011);
}

// The rows show the limits: 10.0 s is cut to 4.0 and 0.5 s raised to 1.5, while volume 0.1 becomes
// 0.25 and 2.0 becomes 1.0. The last row lies inside both ranges and passes unchanged.
TEST_F(MicCheckTest, AnswersTheLimitedDurationAndPlaysExactlyTheTake) {
  const struct {
    double asked, recorded;
    double volume, played_gain;
  } cases[] = {{10.0, 4.0, 0.1, 0.25}, {0.5, 1.5, 2.0, 1.0}, {2.8, 2.8, 0.7, 0.7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    auto e = engine();
    e->set_mic_clarity_boost(false);
    const MicClarityTestResult r = e->run_mic_clarity_test(c.asked, c.volume);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.duration_sec, c.recorded);
    const Played played = output_.inner.played().back();
    // For example, 1.5 s must give 24000 frames, so audio beyond the requested length would fail
    // here.
    EXPECT_EQ(played.frames.size(), static_cast<size_t>(std::lround(c.recorded * 16000)));
    // The tone's first sample, scaled to -1..1 and by the held volume.
    const double first = std::lround(8000 * std::sin(0.3)) / 32768.0 * c.played_gain;
    // The first sample is 2364, about 0.0721 of full scale; at the held volume 0.25 that plays as
    // about 0.0180.
    EXPECT_NEAR(played.frames[0], first, 1e-6);
    // Boost off: the processed take is the recorded one.
    EXPECT_EQ(r.raw_rms, r.out_rms);
    EXPECT_NEAR(r.raw_rms, 8000 / std::sqrt(2.0), 1.0);
    EXPECT_EQ(r.level_status, "ideal");
    EXPECT_FALSE(r.clarity_boost);
  }
}

// Level is judged before peak: an RMS of 200 is too quiet even at 100 percent peak. From 250 to
// 14000 inclusive the level is ideal, provided the peak stays at 95 percent or below.
TEST_F(MicCheckTest, VerdictOnLevelAndPeak) {
  const struct {
    double out_rms;
    int64_t peak;
    const char* status;
  } cases[] = {{200, 100, "too_quiet"}, {249.9, 10, "too_quiet"}, {250.0, 96, "too_loud"}, {250.0, 95, "ideal"},
               {14000.0, 50, "ideal"}, {14000.1, 50, "too_loud"}};
  for (const auto& c : cases) EXPECT_EQ(detail::mic_level_status(c.out_rms, c.peak), c.status) << c.out_rms;

  // Percentages use the largest magnitude over 32767, rounded to nearest: 31292 gives 95.499 and
  // so 95, 31293 gives 95.502 and so 96. The sign is ignored, -32768 still yields 100, and an
  // empty take yields 0.
  const struct {
    std::vector<int16_t> samples;
    int64_t pct;
  } peaks[] = {{{}, 0}, {{0, 31292, -5}, 95}, {{31293}, 96}, {{-31293}, 96}, {{32767}, 100}, {{-32768, 3}, 100}};
  for (const auto& p : peaks) EXPECT_EQ(detail::peak_percent(pcm_of(p.samples)), p.pct);
}

TEST_F(MicCheckTest, EchoGateHeldThroughPlaybackAndItsTailEvenWhenPlaybackFails) {
  for (const bool output_fails : {false, true}) {
    SCOPED_TRACE(output_fails ? "playback fails" : "playback plays");
    FakeDevice d;
    d.unopenable = output_fails;
    output_.inner.set_device(std::nullopt, d);
    output_.gate_seen.clear();
    auto e = engine();
    const MicClarityTestResult r = e->run_mic_clarity_test();
    // A failed playback does not fail the test run: the measurements stand and the problem is told
    // only in the warning.
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.playback_warning.rfind("Ses çıkışı açılamadı (", 0) == 0, output_fails) << r.playback_warning;
    EXPECT_TRUE(r.playback_warning.empty() != output_fails);
    ASSERT_FALSE(output_.gate_seen.empty());
    for (bool up : output_.gate_seen) EXPECT_TRUE(up);
    EXPECT_EQ(e->_tts_active_count, 0);
    // Exact equality works because the clock moves only during waits, and nothing waits between
    // the gate's release and this line. The gate then stays up for a further 0.35 s.
    EXPECT_EQ(e->_tts_gate_until_mono, clock_.now() + 0.35);
  }
}

TEST_F(MicCheckTest, RefusalsAndTheirAnswers) {
  {
    auto e = engine();
    ASSERT_TRUE(e->start_mic_capture());
    const MicClarityTestResult r = e->run_mic_clarity_test();
    EXPECT_EQ(r.to_json().dump(), R"({"ok":false,"error":"Mikrofon kaydı aktifken test başlatılamaz."})");
    EXPECT_TRUE(e->mic_active());  // the open take is left alone
    // The single attempt is the open take's own, so the refusal came before the test touched a
    // device.
    EXPECT_EQ(backend_.open_attempts().size(), 1u);
    e->stop_mic_capture();
  }
  {
    FacilityHandles h = facility_handles();
    // Only the numeric facility is taken away, and the answer is the missing-driver error rather
    // than a failed recording. The override ends with this block.
    h.numeric.reset();
    ScopedFacilityOverride no_fft(h);
    auto e = engine();
    EXPECT_EQ(e->run_mic_clarity_test().error, "Ses sürücüsü (PortAudio/FFTW) bulunamadı.");
  }
}

TEST_F(MicCheckTest, SuccessAnswerKeepsItsKeyOrder) {
  auto e = engine();
  // An ordered JSON object keeps insertion order, so iterating it shows the order in which the
  // answer was written.
  const nlohmann::ordered_json j = e->run_mic_clarity_test().to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "clarity_boost", "raw_rms", "out_rms", "peak_pct", "level_status",
                                            "duration_sec", "playback_warning"}));
  EXPECT_TRUE(j["clarity_boost"].get<bool>());
  // Called without arguments, the test records 2.8 s.
  EXPECT_EQ(j["duration_sec"].get<double>(), 2.8);
}

}  // namespace
}  // namespace qv::sound_core::test
