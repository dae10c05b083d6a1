/*
 * Stands in for the audio library with scripted devices and hand-fed streams. Opening a stream
 * makes a state object held by both the returned handle and the backend's list, so a test can call
 * deliver() and read counts even after the engine has dropped its handle. Blocks go from deliver()
 * straight into the engine's callback on the test's thread, under the stream's lock. The loopback
 * half works the same way, with an instance between binding and capture. Handles refer back to
 * their backend or binding, which must outlive them.
 */
#include "support/fake_audio_backend.h"

#include <stdexcept>

namespace qv::test {

using sound_core::AudioDeviceInfo;
using sound_core::PortAudioError;

bool FakeStreamState::deliver(std::string_view pcm16) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!runs() || !callback_) return false;
  // The size is in 16-bit samples, so 640 bytes arrive as 320 and an odd last byte is left out.
  // The lock is not recursive: a callback that calls stop() or close() on its own stream would
  // deadlock.
  callback_(reinterpret_cast<const int16_t*>(pcm16.data()), pcm16.size() / 2);
  return true;
}

// The engine's handle on a fake stream; dropping it closes the stream.
class FakeInputStream final : public sound_core::AudioInputStream {
 public:
  FakeInputStream(std::shared_ptr<FakeStreamState> s, const FakeAudioBackend& b) : s_(std::move(s)), backend_(b) {}
  // Closes the state without raising closes, so that count shows explicit close() calls only.
  // Clearing the callback also releases whatever it captured, although the test may still hold the
  // state.
  ~FakeInputStream() override {
    std::lock_guard<std::mutex> lock(s_->mutex_);
    s_->closed_ = true;
    s_->callback_ = nullptr;
  }
  void start() override {
    // Counted before the scripted failures, so a failed start still shows in starts while the
    // stream stays not running.
    s_->starts.fetch_add(1);
    if (backend_.start_fails) throw PortAudioError("fake start failure");
    if (backend_.start_throws_other) throw std::runtime_error("fake start failure");
    std::lock_guard<std::mutex> lock(s_->mutex_);
    // stopped_ and closed_ are not reset here: a stream that was stopped does not run again after
    // a second start().
    s_->started_ = true;
  }
  void stop() override {
    s_->stops.fetch_add(1);
    // Thrown before stopped_ is set, so after a failed stop the stream still runs and deliver()
    // still reaches the callback.
    if (backend_.stop_fails) throw PortAudioError("fake stop failure");
    std::lock_guard<std::mutex> lock(s_->mutex_);
    s_->stopped_ = true;
  }
  void close() override {
    s_->closes.fetch_add(1);
    std::lock_guard<std::mutex> lock(s_->mutex_);
    s_->closed_ = true;
    s_->callback_ = nullptr;
  }

 private:
  std::shared_ptr<FakeStreamState> s_;
  const FakeAudioBackend& backend_;
};

// Shared by the three queries and does not raise calls_ itself, so devices() counts as one call
// however many devices it lists.
AudioDeviceInfo FakeAudioBackend::info_of(int index) const {
  if (index < 0 || index >= static_cast<int>(devices_list.size())) throw PortAudioError("no such device");
  const FakeAudioDevice& d = devices_list[static_cast<size_t>(index)];
  AudioDeviceInfo info;
  info.index = index;
  info.name = d.name;
  info.host_api = d.host_api;
  info.max_input_channels = d.max_input_channels;
  info.max_output_channels = d.max_output_channels;
  info.default_sample_rate = d.default_sample_rate;
  return info;
}

std::vector<AudioDeviceInfo> FakeAudioBackend::devices() {
  calls_.fetch_add(1);
  if (fail_queries) throw PortAudioError("fake query failure");
  std::vector<AudioDeviceInfo> out;
  for (size_t i = 0; i < devices_list.size(); ++i) out.push_back(info_of(static_cast<int>(i)));
  return out;
}

std::optional<AudioDeviceInfo> FakeAudioBackend::default_input() {
  calls_.fetch_add(1);
  if (fail_queries) throw PortAudioError("fake query failure");
  // No default is an ordinary empty answer here, whereas input_info() and open_input() throw for
  // it. An index outside the list throws from info_of().
  if (!default_input_index) return std::nullopt;
  return info_of(*default_input_index);
}

AudioDeviceInfo FakeAudioBackend::input_info(std::optional<int> device) {
  calls_.fetch_add(1);
  if (fail_queries) throw PortAudioError("fake query failure");
  if (!device && !default_input_index) throw PortAudioError("no default input");
  return info_of(device ? *device : *default_input_index);
}

std::unique_ptr<sound_core::AudioInputStream> FakeAudioBackend::open_input(std::optional<int> device, int sample_rate,
                                                                           sound_core::RawInputCallback callback) {
  calls_.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before any check, so a refused rate or unknown device still leaves its attempt.
    // With 48000 refused and 16000 accepted, trying both gives two attempts and one stream.
    attempts_.emplace_back(device, sample_rate);
  }
  const std::optional<int> index = device ? device : default_input_index;
  if (!index) throw PortAudioError("no default input");
  if (*index < 0 || *index >= static_cast<int>(devices_list.size())) throw PortAudioError("no such device");
  const FakeAudioDevice& d = devices_list[static_cast<size_t>(*index)];
  if (d.unopenable || d.refused_rates.count(sample_rate) != 0) throw PortAudioError("fake open failure");
  auto state = std::make_shared<FakeStreamState>();
  // Keeps the request and not the resolved index, so a test can tell "default input" from device
  // 0.
  state->device = device;
  state->sample_rate = sample_rate;
  state->callback_ = std::move(callback);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reached only by successful opens; streams() therefore holds no failed ones.
    streams_.push_back(state);
  }
  return std::make_unique<FakeInputStream>(state, *this);
}

std::vector<std::pair<std::optional<int>, int>> FakeAudioBackend::open_attempts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return attempts_;
}

std::vector<std::shared_ptr<FakeStreamState>> FakeAudioBackend::streams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_;
}

std::shared_ptr<FakeStreamState> FakeAudioBackend::last_stream() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Null when nothing has been opened yet.
  return streams_.empty() ? nullptr : streams_.back();
}

bool FakeLoopbackStreamState::deliver(std::string_view pcm16) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!runs() || completed || !callback_) return false;
  // The chunk that makes the callback answer false was still delivered, so this call returns true
  // and the next one returns false.
  if (!callback_(pcm16)) completed = true;
  return true;
}

class FakeLoopbackCapture final : public sound_core::LoopbackCaptureStream {
 public:
  FakeLoopbackCapture(std::shared_ptr<FakeLoopbackStreamState> s, const FakeLoopbackBinding& b)
      : s_(std::move(s)), b_(b) {}
  // Unlike the microphone handle, dropping this one goes through close() and counts as a close.
  ~FakeLoopbackCapture() override { close(); }
  void start() override {
    s_->starts.fetch_add(1);
    if (b_.capture_start_fails) throw sound_core::PulseAudioError("fake capture start failure");
    std::lock_guard<std::mutex> lock(s_->mutex_);
    s_->started_ = true;
  }
  void stop() override {
    s_->stops.fetch_add(1);
    std::lock_guard<std::mutex> lock(s_->mutex_);
    s_->stopped_ = true;
  }
  void close() override {
    std::lock_guard<std::mutex> lock(s_->mutex_);
    // Keeps closes at one per capture, even when close() is called and the handle is then
    // destroyed.
    if (s_->closed_) return;
    s_->closes.fetch_add(1);
    s_->closed_ = true;
    s_->callback_ = nullptr;
  }

 private:
  std::shared_ptr<FakeLoopbackStreamState> s_;
  const FakeLoopbackBinding& b_;
};

class FakeLoopbackInstance final : public sound_core::LoopbackInstance {
 public:
  explicit FakeLoopbackInstance(FakeLoopbackBinding& b) : b_(b) {}
  ~FakeLoopbackInstance() override {
    // An instance dropped without terminate() is counted here, so created() and terminated() match
    // once all instances are gone.
    if (!terminated_) b_.terminated_.fetch_add(1);
  }
  std::vector<sound_core::LoopbackSource> loopback_devices() override {
    if (b_.enumeration_fails) throw std::runtime_error("fake enumeration failure");
    return b_.sources;
  }
  std::optional<sound_core::LoopbackSource> default_loopback() override {
    // The first scripted source serves as the default, so their order matters.
    if (b_.sources.empty()) return std::nullopt;
    return b_.sources.front();
  }
  std::optional<sound_core::LoopbackSource> loopback_device(int64_t index) override {
    if (b_.lookup_fails) throw std::runtime_error("fake look-up failure");
    for (const auto& s : b_.sources) {
      // Matches the source's own index field, not its position in the list; an unknown index gives
      // an empty answer.
      if (s.index == index) return s;
    }
    return std::nullopt;
  }
  std::unique_ptr<sound_core::LoopbackCaptureStream> open_capture(const sound_core::LoopbackSource& source,
                                                                  int64_t frames_per_chunk,
                                                                  sound_core::LoopbackChunkCallback callback) override {
    // Fails before a state exists, so captures() does not show the attempt.
    if (b_.open_capture_fails) throw sound_core::PulseAudioError("fake capture open failure");
    auto state = std::make_shared<FakeLoopbackStreamState>();
    state->source = source;
    state->frames_per_chunk = frames_per_chunk;
    state->callback_ = std::move(callback);
    {
      std::lock_guard<std::mutex> lock(b_.mutex_);
      b_.captures_.push_back(state);
    }
    return std::make_unique<FakeLoopbackCapture>(state, b_);
  }
  void terminate() override {
    if (terminated_) return;
    // Flag and count are set before the scripted failure: a terminate() that throws still counts
    // once, and neither a second call nor the destructor repeats it.
    terminated_ = true;
    b_.terminated_.fetch_add(1);
    if (b_.terminate_fails) throw std::runtime_error("fake terminate failure");
  }

 private:
  FakeLoopbackBinding& b_;
  bool terminated_ = false;
};

std::unique_ptr<sound_core::LoopbackInstance> FakeLoopbackBinding::create_instance() {
  // Both failures come before the count, so created() holds only instances really handed out. When
  // both flags are set, the missing binding wins.
  if (missing) throw sound_core::LoopbackBindingMissing("fake binding missing");
  if (create_throws_other) throw std::runtime_error("fake instance failure");
  created_.fetch_add(1);
  return std::make_unique<FakeLoopbackInstance>(*this);
}

std::vector<std::shared_ptr<FakeLoopbackStreamState>> FakeLoopbackBinding::captures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return captures_;
}

std::shared_ptr<FakeLoopbackStreamState> FakeLoopbackBinding::last_capture() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return captures_.empty() ? nullptr : captures_.back();
}

}  // namespace qv::test
