#pragma once
// A fake audio backend and loopback binding for the capture engine and the device listing:
// scripted devices that refuse rates or fail to open, input streams a test feeds by hand, and
// counts of every call, stream and instance. Install with the sound_core Scoped*Override.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sound_core/audio_devices.h"

namespace qv::test {

struct FakeAudioDevice {
  std::optional<std::string> name = std::string("Fake Mic");
  int host_api = 0;
  int max_input_channels = 1;
  int max_output_channels = 0;
  double default_sample_rate = 48000.0;
  std::set<int> refused_rates;  // open at these rates fails
  bool unopenable = false;      // open fails at any rate
};

// What every fake stream shares: the counts a test reads and its run state behind one lock.
class FakeStreamLife {
 public:
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> closes{0};
  bool running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs();
  }

 protected:
  bool runs() const { return started_ && !stopped_ && !closed_; }  // under mutex_
  mutable std::mutex mutex_;
  bool started_ = false;
  bool stopped_ = false;
  bool closed_ = false;
};

// The state of one opened stream, shared with the test.
class FakeStreamState : public FakeStreamLife {
 public:
  // Hands one block to the callback while the stream runs; false when it does not run.
  // Holds the stream's lock for the call, so stop() waits for a block in progress.
  bool deliver(std::string_view pcm16);

  std::optional<int> device;  // as asked (absent: the default input)
  int sample_rate = 0;

 private:
  friend class FakeAudioBackend;
  friend class FakeInputStream;
  sound_core::RawInputCallback callback_;
};

class FakeAudioBackend : public sound_core::AudioBackend {
 public:
  // Set before the backend is used.
  std::vector<FakeAudioDevice> devices_list;
  std::optional<int> default_input_index = 0;
  bool fail_queries = false;     // devices(), default_input(), input_info() fail
  bool start_fails = false;      // stream start() fails with PortAudioError
  bool start_throws_other = false;  // stream start() fails with a plain std::runtime_error
  bool stop_fails = false;       // stream stop() fails with PortAudioError

  std::vector<sound_core::AudioDeviceInfo> devices() override;
  std::optional<sound_core::AudioDeviceInfo> default_input() override;
  sound_core::AudioDeviceInfo input_info(std::optional<int> device) override;
  std::unique_ptr<sound_core::AudioInputStream> open_input(std::optional<int> device, int sample_rate,
                                                           sound_core::RawInputCallback callback) override;

  int calls() const { return calls_.load(); }
  // Every open attempt as (device asked, rate), failed ones included.
  std::vector<std::pair<std::optional<int>, int>> open_attempts() const;
  std::vector<std::shared_ptr<FakeStreamState>> streams() const;
  std::shared_ptr<FakeStreamState> last_stream() const;

 private:
  sound_core::AudioDeviceInfo info_of(int index) const;
  std::atomic<int> calls_{0};
  mutable std::mutex mutex_;
  std::vector<std::pair<std::optional<int>, int>> attempts_;
  std::vector<std::shared_ptr<FakeStreamState>> streams_;
};

// One opened loopback capture, shared with the test.
class FakeLoopbackStreamState : public FakeStreamLife {
 public:
  // Hands one chunk to the callback while the capture runs and has not been told to end;
  // false otherwise. Holds the capture's lock for the call, so stop() waits for it.
  bool deliver(std::string_view pcm16);

  sound_core::LoopbackSource source;
  int64_t frames_per_chunk = 0;
  std::atomic<bool> completed{false};  // the callback answered false

 private:
  friend class FakeLoopbackInstance;
  friend class FakeLoopbackCapture;
  sound_core::LoopbackChunkCallback callback_;
};

class FakeLoopbackBinding : public sound_core::LoopbackBinding {
 public:
  std::vector<sound_core::LoopbackSource> sources;  // guarded by the caller: set before use
  std::atomic<bool> missing{false};          // create_instance fails with LoopbackBindingMissing
  std::atomic<bool> create_throws_other{false};  // create_instance fails with a plain std::runtime_error
  std::atomic<bool> enumeration_fails{false};
  std::atomic<bool> lookup_fails{false};     // loopback_device throws
  std::atomic<bool> terminate_fails{false};
  std::atomic<bool> open_capture_fails{false};  // PulseAudioError
  std::atomic<bool> capture_start_fails{false};  // PulseAudioError

  std::unique_ptr<sound_core::LoopbackInstance> create_instance() override;

  int created() const { return created_.load(); }
  int terminated() const { return terminated_.load(); }
  std::vector<std::shared_ptr<FakeLoopbackStreamState>> captures() const;
  std::shared_ptr<FakeLoopbackStreamState> last_capture() const;

 private:
  friend class FakeLoopbackInstance;
  std::atomic<int> created_{0};
  std::atomic<int> terminated_{0};
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeLoopbackStreamState>> captures_;
};

}  // namespace qv::test
