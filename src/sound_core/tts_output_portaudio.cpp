// Speech output over PortAudio: blocking streams of 32-bit floats. Opening, starting, stopping
// and closing happen under one lock; the write does not take it, so the game and the headphone
// copy play at the same time.
#include <portaudio.h>

#include <mutex>

#include "sound_core/audio_devices.h"
#include "sound_core/facilities.h"
#include "sound_core/tts_output.h"

namespace qv::sound_core {
namespace {

std::recursive_mutex& output_mutex() {
  static auto* m = new std::recursive_mutex;  // never destroyed: playback threads may outlive exit
  return *m;
}

void check(PaError err, const char* what) {
  if (err != paNoError) throw PortAudioError(std::string(what) + ": " + Pa_GetErrorText(err));
}

// Caller holds output_mutex. PortAudio counts its initialisations, so this one does not
// disturb the capture side's.
void ensure_initialised() {
  static bool initialised = false;
  if (initialised) return;
  if (!facility_handles().portaudio) throw PortAudioError("PortAudio is not available");
  check(Pa_Initialize(), "Pa_Initialize");
  initialised = true;
}

PaDeviceIndex resolve(std::optional<int> device) {
  if (!device) return Pa_GetDefaultOutputDevice();
  return static_cast<PaDeviceIndex>(*device);
}

class PortAudioOutputStream final : public OutputStream {
 public:
  PortAudioOutputStream(PaStream* stream, int channels) : stream_(stream), channels_(channels) {}
  ~PortAudioOutputStream() override {
    try {
      close();
    } catch (...) {
    }
  }

  void start() override {
    std::lock_guard<std::recursive_mutex> lock(output_mutex());
    check(Pa_StartStream(stream_), "Pa_StartStream");
  }

  void write_all(const float* interleaved, size_t frames) override {
    (void)channels_;
    while (frames > 0) {
      const auto chunk = static_cast<unsigned long>(std::min<size_t>(frames, 1u << 30));
      const PaError err = Pa_WriteStream(stream_, interleaved, chunk);
      // An underflow is a late buffer, not a lost one: the rest still plays.
      if (err != paOutputUnderflowed) check(err, "Pa_WriteStream");
      interleaved += static_cast<size_t>(chunk) * static_cast<size_t>(channels_);
      frames -= chunk;
    }
  }

  void stop() override {
    std::lock_guard<std::recursive_mutex> lock(output_mutex());
    check(Pa_StopStream(stream_), "Pa_StopStream");
  }

  void close() override {
    std::lock_guard<std::recursive_mutex> lock(output_mutex());
    if (!stream_) return;
    PaStream* s = stream_;
    stream_ = nullptr;
    check(Pa_CloseStream(s), "Pa_CloseStream");
  }

 private:
  PaStream* stream_;
  int channels_;
};

class PortAudioOutput final : public AudioOutput {
 public:
  std::unique_ptr<OutputStream> open_output(std::optional<int> device, int sample_rate, int channels) override {
    std::lock_guard<std::recursive_mutex> lock(output_mutex());
    ensure_initialised();
    const PaDeviceIndex index = resolve(device);
    const PaDeviceInfo* info = index >= 0 && index < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(index) : nullptr;
    if (!info) throw PortAudioError("Error querying device " + std::to_string(index));
    if (channels < 1) throw PortAudioError("Invalid number of channels");
    PaStreamParameters params{};
    params.device = index;
    params.channelCount = channels;
    params.sampleFormat = paFloat32;
    params.suggestedLatency = info->defaultHighOutputLatency;
    PaStream* stream = nullptr;
    check(Pa_OpenStream(&stream, nullptr, &params, static_cast<double>(sample_rate), paFramesPerBufferUnspecified,
                        paNoFlag, nullptr, nullptr),
          "Pa_OpenStream");
    return std::make_unique<PortAudioOutputStream>(stream, channels);
  }

  std::optional<double> default_output_rate(std::optional<int> device) override {
    std::lock_guard<std::recursive_mutex> lock(output_mutex());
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
