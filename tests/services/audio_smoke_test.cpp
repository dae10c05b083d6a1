// The PulseAudio test server: PortAudio reaches the named sinks through ALSA's pulse plugin,
// and each sink's monitor hears exactly what was played into that sink.
#include <portaudio.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "support/pulse_recorder.h"
#include "support/services.h"
#include "support/tone.h"

namespace {

struct PortAudioSession {
  PaError status = Pa_Initialize();
  ~PortAudioSession() {
    if (status == paNoError) Pa_Terminate();
  }
};

PaDeviceIndex find_output(const std::string& name) {
  for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info && info->maxOutputChannels > 0 && name == info->name) return i;
  }
  return paNoDevice;
}

TEST(AudioService, ToneIntoGameSinkReachesOnlyItsMonitor) {
  QV_REQUIRE_SERVICE("audio");
  PortAudioSession pa;
  ASSERT_EQ(pa.status, paNoError) << Pa_GetErrorText(pa.status);
  PaDeviceIndex dev = find_output("qv_game");
  ASSERT_NE(dev, paNoDevice) << "PortAudio lists no ALSA device qv_game";

  qv::test::PulseMonitorRecorder game("qv_game.monitor");
  qv::test::PulseMonitorRecorder cable("qv_cable.monitor");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));

  PaStreamParameters out{};
  out.device = dev;
  out.channelCount = 1;
  out.sampleFormat = paFloat32;
  out.suggestedLatency = Pa_GetDeviceInfo(dev)->defaultLowOutputLatency;
  PaStream* stream = nullptr;
  ASSERT_EQ(Pa_OpenStream(&stream, nullptr, &out, 48000, 1024, paNoFlag, nullptr, nullptr), paNoError);
  ASSERT_EQ(Pa_StartStream(stream), paNoError);
  std::vector<float> tone = qv::test::sine_wave(1000.0, 48000, 0.5, 0.5);
  ASSERT_EQ(Pa_WriteStream(stream, tone.data(), tone.size()), paNoError);
  std::vector<float> tail(4800, 0.0f);
  Pa_WriteStream(stream, tail.data(), tail.size());
  Pa_StopStream(stream);
  Pa_CloseStream(stream);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));

  std::vector<int16_t> heard = game.stop();
  std::vector<int16_t> silent = cable.stop();
  ASSERT_GT(heard.size(), 24000u);
  EXPECT_GE(qv::test::tone_margin_db(heard, 48000, 1000.0, 1500.0), 20.0);
  EXPECT_GT(qv::test::rms(heard), 1000.0);
  EXPECT_LT(qv::test::rms(silent), 30.0);
}

}  // namespace
