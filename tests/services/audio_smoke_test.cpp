// The PulseAudio test server: each sink's monitor hears exactly what was played into that sink,
// and no ALSA file routes devices (the client must find them as on a user's desktop).
#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <cstring>
#include <string>
#include <thread>

#include "support/pulse_recorder.h"
#include "support/services.h"
#include "support/tone.h"

namespace {

TEST(AudioService, NoAlsaFileInTheHome) {
  QV_REQUIRE_SERVICE("audio");
  const char* home = std::getenv("HOME");
  // Must stop here on null, since building a std::string from a null pointer is undefined.
  ASSERT_TRUE(home);
  EXPECT_FALSE(std::filesystem::exists(std::string(home) + "/.asoundrc"));
}

TEST(AudioService, ToneIntoGameSinkReachesOnlyItsMonitor) {
  QV_REQUIRE_SERVICE("audio");
  // Both recorders exist before playback starts, so the start of the tone is not missed and a leak
  // into the other sink would be recorded.
  qv::test::PulseMonitorRecorder game("qv_game.monitor");
  qv::test::PulseMonitorRecorder cable("qv_cable.monitor");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));

  const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48000, 1};
  int err = 0;
  pa_simple* out = pa_simple_new(nullptr, "qv-smoke", PA_STREAM_PLAYBACK, "qv_game", "tone", &format, nullptr, nullptr, &err);
  ASSERT_TRUE(out) << pa_strerror(err);
  std::vector<float> tone = qv::test::sine_wave(1000.0, 48000, 0.5, 0.5);
  // Adds 4800 zero samples, 0.1 s of silence at 48 kHz, after the tone.
  tone.resize(tone.size() + 4800, 0.0f);
  EXPECT_EQ(pa_simple_write(out, tone.data(), tone.size() * sizeof(float), &err), 0) << pa_strerror(err);
  // Waits until the server has played what was written; freeing the stream earlier could cut off
  // the end.
  EXPECT_EQ(pa_simple_drain(out, &err), 0) << pa_strerror(err);
  pa_simple_free(out);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));

  std::vector<int16_t> heard = game.stop();
  std::vector<int16_t> silent = cable.stop();
  // 24000 samples are half a second at 48 kHz.
  ASSERT_GT(heard.size(), 24000u);
  EXPECT_GE(qv::test::tone_margin_db(heard, 48000, 1000.0, 1500.0), 20.0);
  EXPECT_GT(qv::test::rms(heard), 1000.0);
  // The levels are on the 16-bit sample scale: above 1000 in the sink that was played into, below
  // 30 in the other.
  EXPECT_LT(qv::test::rms(silent), 30.0);
}

}  // namespace
