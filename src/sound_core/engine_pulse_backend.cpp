// The audio backend over the sound server (libpulse): the inputs are its sources that are not a
// sink's monitor, the outputs its sinks, each under the server's own index, which names the
// same device for as long as the device exists. An input stream is a record stream at the asked
// rate (the server converts), mono S16LE, in 20 ms blocks.
#include <pulse/pulseaudio.h>

#include "sound_core/audio_devices.h"
#include "sound_core/pulse_context.h"

namespace qv::sound_core {
namespace {

using detail::PulseDevice;
using detail::PulseQuery;

AudioDeviceInfo describe(const PulseDevice& d, bool output) {
  AudioDeviceInfo info;
  info.index = static_cast<int>(d.index);
  info.name = d.description;
  (output ? info.max_output_channels : info.max_input_channels) = static_cast<int>(d.channels);
  info.default_sample_rate = d.rate;
  return info;
}

// Runs one query on a new connection; the server's failures are the stream library's.
template <class F>
auto ask(F f) -> decltype(f(std::declval<PulseQuery&>())) {
  try {
    PulseQuery q("qv-devices");
    return f(q);
  } catch (const PulseAudioError& e) {
    throw PortAudioError(e.what());
  }
}

class PulseInputStream final : public AudioInputStream {
 public:
  explicit PulseInputStream(std::unique_ptr<LoopbackCaptureStream> stream) : stream_(std::move(stream)) {}
  void start() override {
    as_stream_error([&] { stream_->start(); });
  }
  void stop() override {
    as_stream_error([&] { stream_->stop(); });
  }
  void close() override { stream_->close(); }

 private:
  template <class F>
  static void as_stream_error(F f) {
    try {
      f();
    } catch (const PulseAudioError& e) {
      throw PortAudioError(e.what());
    }
  }

  std::unique_ptr<LoopbackCaptureStream> stream_;
};

class PulseBackend final : public AudioBackend {
 public:
  std::vector<AudioDeviceInfo> devices() override {
    return ask([](PulseQuery& q) {
      std::vector<AudioDeviceInfo> out;
      for (const PulseDevice& d : q.sources()) {
        if (!d.monitor) out.push_back(describe(d, false));
      }
      for (const PulseDevice& d : q.sinks()) out.push_back(describe(d, true));
      return out;
    });
  }

  std::optional<AudioDeviceInfo> default_input() override {
    return ask([](PulseQuery& q) -> std::optional<AudioDeviceInfo> {
      const std::string name = q.default_source();
      if (name.empty()) return std::nullopt;
      const auto d = q.source(name);
      if (!d) return std::nullopt;
      return describe(*d, false);
    });
  }

  AudioDeviceInfo input_info(std::optional<int> device) override {
    const auto d = ask([&](PulseQuery& q) -> std::optional<PulseDevice> {
      if (!device) {
        const std::string name = q.default_source();
        return name.empty() ? std::nullopt : q.source(name);
      }
      return *device < 0 ? std::nullopt : q.source(static_cast<uint32_t>(*device));
    });
    if (!d) throw PortAudioError(device ? "no such input device" : "no default input device");
    return describe(*d, false);
  }

  std::unique_ptr<AudioInputStream> open_input(std::optional<int> device, int sample_rate,
                                               RawInputCallback callback) override {
    detail::PulseTarget source;
    if (device) {
      if (*device < 0) throw PortAudioError("Invalid input device");
      source.index = static_cast<uint32_t>(*device);
    }
    const int64_t frames = std::max(1, sample_rate / 50);
    try {
      return std::make_unique<PulseInputStream>(
          detail::open_pulse_record(source, sample_rate, 1, frames, [cb = std::move(callback)](std::string_view pcm) {
            cb(reinterpret_cast<const int16_t*>(pcm.data()), pcm.size() / 2);
            return true;
          }));
    } catch (const PulseAudioError& e) {
      throw PortAudioError(e.what());
    }
  }
};

}  // namespace

AudioBackend& detail::pulse_backend() {
  static auto* backend = new PulseBackend;  // never destroyed
  return *backend;
}

}  // namespace qv::sound_core
