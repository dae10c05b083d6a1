#pragma once
// The sound server side of the audio device layer, over libpulse. A PulseQuery is one short
// connection on a private main loop that only its calling thread iterates: device lists, the
// defaults and module loads. A PulseStreamContext is one connection on a threaded main loop, for
// one stream; that loop's thread runs the stream's callbacks.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sound_core/audio_devices.h"

namespace qv::sound_core::detail {

// One sink or source as the server describes it.
struct PulseDevice {
  uint32_t index = PA_INVALID_INDEX;
  std::string name;                        // what a stream or module opens it by
  std::optional<std::string> description;  // what the user sees
  uint32_t rate = 0;
  uint32_t channels = 0;
  bool monitor = false;                        // a source that plays back a sink
  uint32_t monitor_source = PA_INVALID_INDEX;  // a sink's monitor
};

// The device a stream opens: by the server's name, by its index, or (neither) the default.
struct PulseTarget {
  std::string name;
  std::optional<uint32_t> index;
};

class PulseQuery {
 public:
  // PulseAudioError when no server answers (never starts one).
  explicit PulseQuery(const char* client_name);
  ~PulseQuery();
  PulseQuery(const PulseQuery&) = delete;
  PulseQuery& operator=(const PulseQuery&) = delete;

  // In the server's index order. PulseAudioError when a query fails.
  std::vector<PulseDevice> sources();
  std::vector<PulseDevice> sinks();
  std::optional<PulseDevice> source(uint32_t index);
  std::optional<PulseDevice> source(const std::string& name);
  std::optional<PulseDevice> sink(uint32_t index);
  std::optional<PulseDevice> sink(const std::string& name);
  // The default sink's and source's names; empty when the server names none.
  std::string default_sink();
  std::string default_source();
  // The new module's index; PulseAudioError when the server refuses it.
  uint32_t load_module(const std::string& name, const std::string& arguments);

 private:
  void run(const std::function<pa_operation*(bool& done)>& start);
  std::vector<PulseDevice> list(bool sinks, const std::optional<uint32_t>& index, const std::string* name);
  void server_info(std::string& sink, std::string& source);
  bool iterate();
  void close();

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// One connection on a threaded main loop. Every libpulse call on it runs under the loop's lock
// (Locked), which the loop's thread also holds while it runs callbacks. libpulse takes that lock
// where the thread checker does not look, so each side announces it (common/thread_check.h);
// callbacks that touch our data announce themselves with Announced.
class PulseStreamContext {
 public:
  explicit PulseStreamContext(const char* client_name);  // PulseAudioError
  ~PulseStreamContext();
  PulseStreamContext(const PulseStreamContext&) = delete;
  PulseStreamContext& operator=(const PulseStreamContext&) = delete;

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }

  struct Locked {
    explicit Locked(pa_threaded_mainloop* l);
    ~Locked();
    pa_threaded_mainloop* loop;
  };
  // Inside a callback the loop's thread runs (the lock is already held).
  struct Announced {
    Announced();
    ~Announced();
  };

  // Polls `ready` under the lock until it answers true; PulseAudioError after the time-out.
  template <class Ready>
  void wait_until(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
      {
        Locked lock(loop_);
        if (ready()) return;
      }
      if (std::chrono::steady_clock::now() > deadline) throw PulseAudioError("PulseAudio did not answer in time");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The name a stream connects to for `target` ("" for the default device) among the sinks
  // (output) or sources; PulseAudioError "Invalid output device" / "Invalid input device" when the
  // server has no device of that index.
  std::string resolve(const PulseTarget& target, bool output);

  // Disconnects `stream` (its callbacks first, so none runs after), then ends the connection and
  // the loop. Idempotent.
  void close(pa_stream*& stream);
  void close();

 private:
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// A record stream of `source`, S16LE at `rate` and `channels`, delivered in chunks of
// `frames_per_chunk` frames; corked until start(). PulseAudioError when it cannot open.
std::unique_ptr<LoopbackCaptureStream> open_pulse_record(const PulseTarget& source, int64_t rate, int64_t channels,
                                                         int64_t frames_per_chunk, LoopbackChunkCallback callback);

}  // namespace qv::sound_core::detail
