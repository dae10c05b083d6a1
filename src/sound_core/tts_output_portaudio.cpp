// Speech output over PortAudio: blocking streams of 32-bit floats. Opening, starting, stopping
// and closing happen under one lock; the write does not take it, so the game and the headphone
// copy play at the same time.
#include <portaudio.h>

#include <mutex>

#include "sound_core/audio_devices.h"
#include "sound_core/facilities.h"
#include "sound_core/portaudio_session.h"
#include "sound_core/tts_output.h"

namespace qv::sound_core {
namespace {

// Caller holds portaudio_lock().
void ensure_initialised() {
  if (!facility_handles().portaudio) throw PortAudioError("PortAudio is not available");
  ensure_portaudio_initialised();
}

// With no default output PortAudio gives a negative index, and a caller's number is passed on
// unchecked, so both users range-check the result before asking for its description.
PaDeviceIndex resolve(std::optional<int> device) {
  if (!device) return Pa_GetDefaultOutputDevice();
  return static_cast<PaDeviceIndex>(*device);
}

class PortAudioOutputStream final : public OutputStream {
 public:
  PortAudioOutputStream(PaStream* stream, int channels) : stream_(stream), channels_(channels) {}
  ~PortAudioOutputStream() override {
    // An exception leaving a destructor would end the program, so a failure to close is dropped
    // here.
    try {
      close();
    } catch (...) {
    }
  }

  void start() override {
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    portaudio_check(Pa_StartStream(stream_), "Pa_StartStream");
  }

  // Blocks in Pa_WriteStream without the shared lock; holding it would stall the other stream's
  // start, stop or open for the length of the audio.
  void write_all(const float* interleaved, size_t frames) override {
    (void)channels_;
    while (frames > 0) {
      // Pa_WriteStream takes an unsigned long, which is 32 bits on some platforms, so a write is
      // capped at 2^30 frames and the loop sends the rest.
      const auto chunk = static_cast<unsigned long>(std::min<size_t>(frames, 1u << 30));
      const PaError err = Pa_WriteStream(stream_, interleaved, chunk);
      // An underflow is a late buffer, not a lost one: the rest still plays.
      if (err != paOutputUnderflowed) portaudio_check(err, "Pa_WriteStream");
      // The pointer moves by samples and the count by frames: 1000 stereo frames advance it by
      // 2000 floats.
      interleaved += static_cast<size_t>(chunk) * static_cast<size_t>(channels_);
      frames -= chunk;
    }
  }

  // Pa_StopStream waits for the queued audio to finish playing, and the lock is held all that
  // time, so another thread's open, start or stop waits too.
  void stop() override {
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    portaudio_check(Pa_StopStream(stream_), "Pa_StopStream");
  }

  void close() override { close_portaudio_stream(stream_); }

 private:
  PaStream* stream_;
  int channels_;
};

class PortAudioOutput final : public AudioOutput {
 public:
  std::unique_ptr<OutputStream> open_output(std::optional<int> device, int sample_rate, int channels) override {
    // Held from initialisation to the open itself, as ensure_initialised requires. The mutex is
    // recursive, so a thread already holding it may call in.
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    ensure_initialised();
    const PaDeviceIndex index = resolve(device);
    // Catches both a missing default (-1) and an index past the device count, so the description
    // is requested only for an index in range.
    const PaDeviceInfo* info = index >= 0 && index < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(index) : nullptr;
    if (!info) throw PortAudioError("Error querying device " + std::to_string(index));
    if (channels < 1) throw PortAudioError("Invalid number of channels");
    PaStreamParameters params{};
    params.device = index;
    params.channelCount = channels;
    params.sampleFormat = paFloat32;
    // The high-latency default asks for a larger buffer, which tolerates gaps between blocking
    // writes better than the low one.
    params.suggestedLatency = info->defaultHighOutputLatency;
    PaStream* stream = nullptr;
    // The null input parameters make the stream output-only. The null callback selects PortAudio's
    // blocking mode, without which write_all could not use Pa_WriteStream.
    portaudio_check(Pa_OpenStream(&stream, nullptr, &params, static_cast<double>(sample_rate), paFramesPerBufferUnspecified,
                        paNoFlag, nullptr, nullptr),
          "Pa_OpenStream");
    return std::make_unique<PortAudioOutputStream>(stream, channels);
  }

  // An undescribed device gives an empty result here, where open_output throws. A missing
  // PortAudio still throws from ensure_initialised.
  std::optional<double> default_output_rate(std::optional<int> device) override {
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    ensure_initialised();
    const PaDeviceIndex index = resolve(device);
    const PaDeviceInfo* info = index >= 0 && index < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(index) : nullptr;
    if (!info) return std::nullopt;
    return info->defaultSampleRate;
  }
};

}  // namespace

AudioOutput& portaudio_output() {
  static auto* out = new PortAudioOutput;  // never destroyed
  return *out;
}

}  // namespace qv::sound_core
