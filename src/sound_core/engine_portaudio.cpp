// The PortAudio audio backend. PortAudio is initialised on the first call that needs it,
// under one mutex that every library call except the stream callback takes; it is never
// initialised when the module loads, and never terminated (daemon threads may still hold
// streams while the process exits).
#include <portaudio.h>

#include <mutex>

#include "sound_core/audio_devices.h"
#include "sound_core/portaudio_session.h"

namespace qv::sound_core {
namespace {

AudioDeviceInfo describe(PaDeviceIndex index, const PaDeviceInfo* info) {
  AudioDeviceInfo d;
  d.index = index;
  // Without details the entry still carries its index, so the device list keeps one entry per
  // PortAudio index.
  if (!info) return d;
  if (info->name) d.name = std::string(info->name);
  d.host_api = info->hostApi >= 0 ? info->hostApi : 0;
  d.max_input_channels = info->maxInputChannels;
  d.max_output_channels = info->maxOutputChannels;
  d.default_sample_rate = info->defaultSampleRate;
  return d;
}

// PortAudio keeps the object's address as the callback's user pointer, so the object must not move
// and must outlive the open stream; it is therefore created on the heap and closes itself on
// destruction.
class PortAudioInputStream final : public AudioInputStream {
 public:
  explicit PortAudioInputStream(RawInputCallback cb) : callback_(std::move(cb)) {}
  ~PortAudioInputStream() override {
    try {
      close();
    } catch (...) {
    }
  }

  void open(PaDeviceIndex device, int sample_rate) {
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info) throw PortAudioError("no such input device");
    PaStreamParameters in{};
    in.device = device;
    in.channelCount = 1;
    in.sampleFormat = paInt16;
    in.suggestedLatency = info->defaultHighInputLatency;
    in.hostApiSpecificStreamInfo = nullptr;
    // The buffer size is left to PortAudio, so block lengths may vary and receivers must cut their
    // own fixed blocks.
    portaudio_check(Pa_OpenStream(&stream_, &in, nullptr, sample_rate, paFramesPerBufferUnspecified, paNoFlag,
                        &PortAudioInputStream::on_block, this),
          "Pa_OpenStream");
  }

  void start() override {
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    if (!stream_) throw PortAudioError("stream is closed");
    portaudio_check(Pa_StartStream(stream_), "Pa_StartStream");
  }

  void stop() override {
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    if (!stream_) throw PortAudioError("stream is closed");
    // PortAudio reports an error for stopping a stopped stream, and one never started counts as
    // stopped, so both return quietly here.
    if (Pa_IsStreamStopped(stream_) == 1) return;
    // This can wait for a running callback. on_block does not take the mutex held here, so the
    // wait does not block on it.
    portaudio_check(Pa_StopStream(stream_), "Pa_StopStream");
  }

  void close() override { close_portaudio_stream(stream_); }

 private:
  // Runs on PortAudio's own thread. A block without input is skipped, and a throwing callback
  // loses only that block, since the stream is told to continue either way.
  static int on_block(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioInputStream*>(user);
    if (input) {
      try {
        self->callback_(static_cast<const int16_t*>(input), frames);
      } catch (...) {
        // Nothing crosses into PortAudio.
      }
    }
    return paContinue;
  }

  RawInputCallback callback_;
  // Null until an open succeeds; start and stop refuse a null stream.
  PaStream* stream_ = nullptr;
};

class PortAudioBackend final : public AudioBackend {
 public:
  std::vector<AudioDeviceInfo> devices() override {
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    ensure_portaudio_initialised();
    const PaDeviceIndex n = Pa_GetDeviceCount();
    // A negative count is an error code. It must be raised before the cast below, which would turn
    // it into a huge size.
    if (n < 0) portaudio_check(n, "Pa_GetDeviceCount");
    std::vector<AudioDeviceInfo> out;
    out.reserve(static_cast<size_t>(n));
    for (PaDeviceIndex i = 0; i < n; ++i) out.push_back(describe(i, Pa_GetDeviceInfo(i)));
    return out;
  }

  std::optional<AudioDeviceInfo> default_input() override {
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    ensure_portaudio_initialised();
    const PaDeviceIndex i = Pa_GetDefaultInputDevice();
    // Having no default input is an ordinary answer here, while resolve treats it as an error.
    if (i == paNoDevice) return std::nullopt;
    return describe(i, Pa_GetDeviceInfo(i));
  }

  AudioDeviceInfo input_info(std::optional<int> device) override {
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    ensure_portaudio_initialised();
    const PaDeviceIndex i = resolve(device);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!info) throw PortAudioError("no such input device");
    return describe(i, info);
  }

  std::unique_ptr<AudioInputStream> open_input(std::optional<int> device, int sample_rate,
                                               RawInputCallback callback) override {
    std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
    ensure_portaudio_initialised();
    auto stream = std::make_unique<PortAudioInputStream>(std::move(callback));
    // The stream's open locks the same mutex again, which works because it is recursive. If it
    // throws, the unique_ptr destroys the unopened stream.
    stream->open(resolve(device), sample_rate);
    return stream;
  }

 private:
  // Call with the mutex held and PortAudio initialised, as both callers do.
  static PaDeviceIndex resolve(std::optional<int> device) {
    if (device) {
      // With 4 devices, 0 to 3 pass, while -1 and 4 are refused. A failed count is negative, so it
      // refuses every index.
      if (*device < 0 || *device >= Pa_GetDeviceCount()) throw PortAudioError("no such input device");
      return *device;
    }
    const PaDeviceIndex i = Pa_GetDefaultInputDevice();
    if (i == paNoDevice) throw PortAudioError("no default input device");
    return i;
  }
};

}  // namespace

AudioBackend& detail::portaudio_backend() {
  static auto* backend = new PortAudioBackend;  // never destroyed
  return *backend;
}

}  // namespace qv::sound_core
