#pragma once
// The audio device layer the capture engine and the device listing stand on: an audio
// backend (device query and mono PCM16 input streams) and a loopback binding (the capture side
// of the system's outputs), each with a process-wide default and a scoped override for tests.
// Both defaults are the sound server's own devices through libpulse (PulseAudio or PipeWire's
// pulse server): inputs are its sources that are no sink's monitor, outputs its sinks, loopbacks
// the monitors, each under the server's index. Neither default touches a device or a server
// before its first call.
//
// list_audio_devices_detailed gives the three lists the audio settings offer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/scoped_override.h"
#include "sound_core/audio_module.h"

namespace qv::sound_core {

// Any failure the audio stream library reports (device query, open, start, stop, close); named
// as the original's audio library names it, since status texts carry the name.
class PortAudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The loopback binding cannot be reached (no sound server answers).
class LoopbackBindingMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A loopback capture stream failed (open, start, stop) on the sound server.
class PulseAudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AudioDeviceInfo {
  int index = 0;                    // the server's index of the source (input) or sink (output)
  std::optional<std::string> name;  // absent when the backend reports none
  int host_api = 0;
  int max_input_channels = 0;
  int max_output_channels = 0;
  double default_sample_rate = 0.0;  // 0 when the backend reports none
};

// Called on the backend's own thread with one block of mono PCM16 samples.
using RawInputCallback = std::function<void(const int16_t* samples, size_t frames)>;

// An opened input stream; not started until start(). Stop and close may be called from any
// thread other than the callback's; stop returns once no callback runs any more.
class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;
  virtual void start() = 0;  // PortAudioError
  virtual void stop() = 0;   // PortAudioError
  virtual void close() = 0;  // PortAudioError; idempotent
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // Every device in the backend's order. PortAudioError when the query fails.
  virtual std::vector<AudioDeviceInfo> devices() = 0;
  // The system default input, or absent when there is none. PortAudioError on failure.
  virtual std::optional<AudioDeviceInfo> default_input() = 0;
  // One device's properties (absent index: the default input). PortAudioError when unknown.
  virtual AudioDeviceInfo input_info(std::optional<int> device) = 0;
  // Mono paInt16, no block size or latency asked for. Absent device: the default input.
  virtual std::unique_ptr<AudioInputStream> open_input(std::optional<int> device, int sample_rate,
                                                       RawInputCallback callback) = 0;
};

// The backend in force: a test override, else the sound server one.
AudioBackend& audio_backend();

// One capture source that plays back what an output plays.
struct LoopbackSource {
  int64_t index = 0;        // the binding's own source index
  std::string name;         // what the user sees (the source's description)
  std::string source_name;  // what a capture opens it by
  int64_t sample_rate = 0;
  int64_t channels = 0;
};

// Called on the capture's own thread with one chunk of interleaved PCM16 (exactly the frames
// asked for, gaps in the source filled with zeros); answering false ends the delivery.
using LoopbackChunkCallback = std::function<bool(std::string_view interleaved_pcm16)>;

// A capture of one loopback source, S16LE at the source's rate and channels; not started until
// start(). stop() returns once no callback runs any more; neither stop nor close may be called
// from the callback.
class LoopbackCaptureStream {
 public:
  virtual ~LoopbackCaptureStream() = default;
  virtual void start() = 0;  // PulseAudioError
  virtual void stop() = 0;   // PulseAudioError; pauses the source's delivery
  virtual void close() = 0;  // idempotent, never fails
};

// One connection of the loopback binding, for one listing or one capture run.
class LoopbackInstance {
 public:
  virtual ~LoopbackInstance() = default;
  virtual std::vector<LoopbackSource> loopback_devices() = 0;
  // The monitor of the default output, or absent.
  virtual std::optional<LoopbackSource> default_loopback() = 0;
  virtual std::optional<LoopbackSource> loopback_device(int64_t index) = 0;
  // A capture of `source` in chunks of `frames_per_chunk` frames. PulseAudioError on failure.
  virtual std::unique_ptr<LoopbackCaptureStream> open_capture(const LoopbackSource& source, int64_t frames_per_chunk,
                                                              LoopbackChunkCallback callback) = 0;
  // Ends the connection; idempotent.
  virtual void terminate() = 0;
};

class LoopbackBinding {
 public:
  virtual ~LoopbackBinding() = default;
  // A connected instance; LoopbackBindingMissing when no server answers.
  virtual std::unique_ptr<LoopbackInstance> create_instance() = 0;
};

// The binding in force: a test override, else the libpulse one.
LoopbackBinding& loopback_binding();

namespace detail {
// The real implementations, whatever override is in force.
AudioBackend& pulse_backend();
LoopbackBinding& pulse_loopback_binding();
// Where a test's backend or binding is put in force.
std::atomic<AudioBackend*>& audio_backend_slot();
std::atomic<LoopbackBinding*>& loopback_binding_slot();
}  // namespace detail

using ScopedAudioBackendOverride = ScopedOverride<AudioBackend, detail::audio_backend_slot>;
using ScopedLoopbackBindingOverride = ScopedOverride<LoopbackBinding, detail::loopback_binding_slot>;

// (inputs, outputs, loopbacks); each entry is (device index, "[index] name").
struct AudioDeviceLists {
  std::vector<AudioDeviceEntry> inputs;
  std::vector<AudioDeviceEntry> outputs;
  std::vector<AudioDeviceEntry> loopbacks;
};

// Never fails: what cannot be listed is left out. Inputs and outputs are the host-API-0
// devices of the audio backend (every source and sink); loopbacks come from a new loopback instance, or from the
// last non-empty listing while a loopback capture is counted or when the binding fails.
AudioDeviceLists list_audio_devices_detailed();
// (inputs, loopbacks) of one detailed listing.
std::pair<std::vector<AudioDeviceEntry>, std::vector<AudioDeviceEntry>> list_audio_devices();

}  // namespace qv::sound_core
