// Speech playback into the test sound server's null sinks: the game device is
// the cable sink "qv_cable", the default output is "qv_headphones"; their monitors are recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "sound_core/audio_devices.h"
#include "sound_core/tts_mp3_fixture.h"
#include "sound_core/tts_playback.h"
#include "support/pulse_recorder.h"
#include "support/services.h"

namespace qv::sound_core {
namespace {

// Returns the first device with this exact name that has output channels, so an input of the same
// name is passed over. No match gives nullopt, which callers must check before relying on the
// index.
std::optional<int> output_index(const std::string& name) {
  for (const auto& d : audio_backend().devices()) {
    if (d.name == name && d.max_output_channels > 0) return d.index;
  }
  return std::nullopt;
}

// RMS of the loudest 100 ms of a recording, in dB of full scale.
double loudest_db(const std::vector<int16_t>& s, unsigned rate) {
  // A window is a tenth of a second and moves by a quarter of itself: at 48000 Hz, 4800 samples in
  // steps of 1200. Taking the loudest window keeps the silence around the clip from lowering the
  // result.
  const size_t win = rate / 10;
  double best = 0.0;
  for (size_t start = 0; start + win <= s.size(); start += win / 4) {
    double sum = 0.0;
    for (size_t i = start; i < start + win; ++i) sum += double(s[i]) * s[i];
    best = std::max(best, std::sqrt(sum / win));
  }
  // The floor of 1e-3 keeps the logarithm finite. Silence, or a recording shorter than one window,
  // comes out near -150 dB.
  return 20.0 * std::log10(std::max(best, 1e-3) / 32768.0);
}

// amp is the peak, not the RMS, so the level to expect is amp divided by the square root of 2.
SampleBuffer sine(double hz, int rate, double seconds, double amp) {
  std::vector<float> v(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return SampleBuffer::mono(std::move(v));
}

TEST(TtsPlaybackAudio, AToneOnTheCableReachesItsMonitorAtItsLevel) {
  QV_REQUIRE_SERVICE("audio");
  const auto cable = output_index("qv_cable");
  ASSERT_TRUE(cable) << "qv_cable is not among the outputs";
  // Both recorders start before playback so that the beginning of the tone is not missed.
  qv::test::PulseMonitorRecorder on_cable("qv_cable.monitor");
  qv::test::PulseMonitorRecorder on_phones("qv_headphones.monitor");
  std::vector<std::string> errors;
  _play_on_output_stream(sine(440, 24000, 0.5, 0.5), 24000, 1.0, cable, std::nullopt,
                         [&](const std::string& m) { errors.push_back(m); });
  // Gives the end of the sound time to travel through the server to the monitors before recording
  // stops.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto cable_rec = on_cable.stop();
  const auto phones_rec = on_phones.stop();
  // The message after << is evaluated only on failure, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
  // A sine of peak 0.5 has an RMS of about 0.354, which is -9.0 dB of full scale.
  const double want = 20.0 * std::log10(0.5 / std::sqrt(2.0));
  EXPECT_NEAR(loudest_db(cable_rec, on_cable.sample_rate()), want, 1.0);
  // The direct call plays on the device it is given; the default output must stay silent.
  EXPECT_LT(loudest_db(phones_rec, on_phones.sample_rate()), -60.0);
}

TEST(TtsPlaybackAudio, AJobPlaysOnBothDevicesTheHeadphoneCopySofter) {
  QV_REQUIRE_SERVICE("audio");
  const auto cable = output_index("qv_cable");
  ASSERT_TRUE(cable);
  const std::string mp3 = test::make_mp3(440.0, 1.0, 24000, 0.5);
  qv::test::PulseMonitorRecorder on_cable("qv_cable.monitor");
  qv::test::PulseMonitorRecorder on_phones("qv_headphones.monitor");
  // Atomic, like the mutex around errors, because the job's callbacks can run on a thread other
  // than the test's.
  std::atomic<int> starts{0};
  std::atomic<int> ends{0};
  std::vector<std::string> errors;
  std::mutex errors_mu;
  TtsPlaybackJob job;
  job.text = "merhaba";
  job.synthesizer = [&](const std::string&, const std::string&) { return mp3; };
  job.game_device_index = cable;
  job.game_volume = 1.0;
  job.headphone_volume = 0.25;
  job.on_playback_start = [&] { ++starts; };
  job.on_playback_end = [&] { ++ends; };
  job.on_error = [&](const std::string& m) {
    std::lock_guard<std::mutex> lock(errors_mu);
    errors.push_back(m);
  };
  play_tts_with_effect_async(std::move(job));
  // The callbacks refer to this function's locals, and errors is read below without its lock; both
  // rely on the queue having gone idle first.
  ASSERT_TRUE(wait_tts_queue_idle(15.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto cable_rec = on_cable.stop();
  const auto phones_rec = on_phones.stop();
  EXPECT_TRUE(errors.empty()) << errors.front();
  // Start and end are reported once for the job, not once for each of its two devices.
  EXPECT_EQ(starts.load(), 1);
  EXPECT_EQ(ends.load(), 1);
  const double game_db = loudest_db(cable_rec, on_cable.sample_rate());
  const double phone_db = loudest_db(phones_rec, on_phones.sample_rate());
  // The same -9.0 dB as for the direct tone, with a wider tolerance now that the sound has been
  // through MP3 encoding and decoding.
  EXPECT_NEAR(game_db, 20.0 * std::log10(0.5 / std::sqrt(2.0)), 1.5);
  EXPECT_NEAR(game_db - phone_db, 20.0 * std::log10(4.0), 1.5);  // 0.25 of the level: about 12 dB
}

TEST(TtsPlaybackAudio, AGameDeviceThatDoesNotExistFailsWithTheTextAndTheHeadphonesStillPlay) {
  QV_REQUIRE_SERVICE("audio");
  const std::string mp3 = test::make_mp3(440.0, 0.5, 24000, 0.5);
  qv::test::PulseMonitorRecorder on_phones("qv_headphones.monitor");
  std::mutex mu;
  std::vector<std::string> events;
  const auto add = [&](std::string e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(std::move(e));
  };
  TtsPlaybackJob job;
  job.text = "merhaba";
  job.synthesizer = [&](const std::string&, const std::string&) { return mp3; };
  // An index assumed to match no device, so opening the game output fails while the headphone copy
  // goes ahead.
  job.game_device_index = 4242;
  job.game_volume = 1.0;
  job.headphone_volume = 1.0;
  job.on_playback_start = [&] { add("start"); };
  job.on_playback_end = [&] { add("end"); };
  job.on_error = [&](const std::string& m) { add("error " + m); };
  play_tts_with_effect_async(std::move(job));
  ASSERT_TRUE(wait_tts_queue_idle(15.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto phones_rec = on_phones.stop();
  std::lock_guard<std::mutex> lock(mu);
  // Exactly three events: the failed game output gives one error, and the job still reports its
  // start before it and its end after it.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "start");
  // rfind with position 0 tests for a prefix. The text inside the parentheses is left open and
  // shown if the check fails.
  EXPECT_EQ(events[1].rfind("error Ses çıkışı açılamadı (", 0), 0u) << events[1];
  EXPECT_EQ(events[2], "end");
  // At headphone volume 1.0 the copy keeps the clip's own level, so the game device's failure
  // neither silences nor weakens it.
  EXPECT_NEAR(loudest_db(phones_rec, on_phones.sample_rate()), 20.0 * std::log10(0.5 / std::sqrt(2.0)), 1.5);
}

}  // namespace
}  // namespace qv::sound_core
