#pragma once
// Fakes for speech playback tests: a scripted output (devices that refuse rates, fail at open
// or part-way through a write, report a default rate or none) that records every frame with the
// clock's time and lets that clock run for the length of the sound; a decoder that can fail;
// and an event log shared by all of them.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/clock.h"
#include "sound_core/audio_devices.h"
#include "sound_core/tts_output.h"

namespace qv::sound_core::test {

class EventLog {
 public:
  void add(std::string e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  size_t count(const std::string& e) const {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const auto& x : events_) n += x == e ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

struct FakeDevice {
  std::optional<double> default_rate = 48000.0;  // none: described without a rate
  bool described = true;                         // false: no description at all
  std::set<int> refused_rates;
  bool unopenable = false;
  std::optional<size_t> fail_first_write_at;  // the first write breaks after this many frames
};

// What one stream played.
struct Played {
  std::optional<int> device;
  int rate = 0;
  int channels = 0;
  std::vector<float> frames;  // interleaved, as written
  double first_frame_at = 0;  // clock time of the write
  double last_frame_at = 0;   // clock time once the last frame has played
  bool completed = false;
};

class FakeAudioOutput : public AudioOutput {
 public:
  explicit FakeAudioOutput(Clock* clock = nullptr, EventLog* log = nullptr) : clock_(clock), log_(log) {}

  void set_device(std::optional<int> device, FakeDevice d) {
    std::lock_guard<std::mutex> lock(mu_);
    devices_[device] = std::move(d);
  }
  std::vector<Played> played() const {
    std::lock_guard<std::mutex> lock(mu_);
    return played_;
  }
  int opens() const {
    std::lock_guard<std::mutex> lock(mu_);
    return opens_;
  }

  std::unique_ptr<OutputStream> open_output(std::optional<int> device, int sample_rate, int channels) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++opens_;
    const FakeDevice d = devices_.count(device) ? devices_[device] : FakeDevice{};
    if (d.unopenable) throw PortAudioError("Invalid device");
    if (d.refused_rates.count(sample_rate)) throw PortAudioError("Invalid sample rate");
    return std::make_unique<Stream>(*this, device, sample_rate, channels);
  }

  std::optional<double> default_output_rate(std::optional<int> device) override {
    std::lock_guard<std::mutex> lock(mu_);
    const FakeDevice d = devices_.count(device) ? devices_[device] : FakeDevice{};
    if (!d.described) return std::nullopt;
    return d.default_rate;
  }

 private:
  class Stream : public OutputStream {
   public:
    Stream(FakeAudioOutput& out, std::optional<int> device, int rate, int channels)
        : out_(out), device_(device), rate_(rate), channels_(channels) {}
    void start() override {}
    void write_all(const float* data, size_t frames) override {
      Played p;
      p.device = device_;
      p.rate = rate_;
      p.channels = channels_;
      p.first_frame_at = out_.now();
      bool breaks = false;
      {
        std::lock_guard<std::mutex> lock(out_.mu_);
        FakeDevice& d = out_.devices_[device_];
        if (d.fail_first_write_at) {
          frames = std::min(frames, *d.fail_first_write_at);
          d.fail_first_write_at.reset();
          breaks = true;
        }
      }
      p.frames.assign(data, data + frames * static_cast<size_t>(channels_));
      if (out_.log_) out_.log_->add("write");
      // The blocking write returns once the device has taken the frames; playing them takes
      // their length on the clock.
      if (auto* fake = dynamic_cast<FakeClock*>(out_.clock_)) fake->advance(static_cast<double>(frames) / rate_);
      p.last_frame_at = out_.now();
      p.completed = !breaks;
      {
        std::lock_guard<std::mutex> lock(out_.mu_);
        out_.played_.push_back(p);
      }
      if (breaks) throw PortAudioError("Output underflowed badly");
    }
    void stop() override {}
    void close() override {}

   private:
    FakeAudioOutput& out_;
    std::optional<int> device_;
    int rate_;
    int channels_;
  };

  double now() const { return clock_ ? clock_->now() : 0.0; }

  Clock* clock_;
  EventLog* log_;
  mutable std::mutex mu_;
  std::map<std::optional<int>, FakeDevice> devices_;
  std::vector<Played> played_;
  int opens_ = 0;
};

// Answers every decode with the same audio, or fails the memory read; can look at the file.
class FakeDecoder : public SpeechDecoder {
 public:
  DecodedAudio audio;
  bool fail_memory = false;
  std::function<void(const std::string& path)> on_file;

  DecodedAudio decode_bytes(std::string_view) override {
    if (fail_memory) throw SndfileError("cannot read from memory");
    return audio;
  }
  DecodedAudio decode_file(const std::string& path) override {
    if (on_file) on_file(path);
    return audio;
  }
};

}  // namespace qv::sound_core::test

#include "sound_core/tts_queue.h"
#include "voice_vendor/vendor.h"

namespace qv::sound_core::test {

// A queue of the test's own over a fake clock; like the process-wide one it is never destroyed
// (its worker may outlive the test). The parts stay listed, so a leak checker sees them as kept.
inline TtsSerialQueue& leaked_test_queue() {
  static auto* mu = new std::mutex;
  static auto* kept = new std::vector<const void*>;
  auto* clock = new FakeClock;
  auto* state = new detail::TtsQueueState;
  auto* queue = new TtsSerialQueue(*clock, *state);
  std::lock_guard<std::mutex> lock(*mu);
  kept->insert(kept->end(), {clock, state, queue});
  return *queue;
}

// A vendor that records what it was asked and answers fixed bytes in a fixed format.
class FakeVendor : public voice_vendor::VoiceVendor {
 public:
  struct Call {
    std::string text, voice, rate, pitch;
  };
  FakeVendor(std::string bytes, std::string format, std::vector<Call>* calls)
      : bytes_(std::move(bytes)), format_(std::move(format)), calls_(calls) {}
  std::string provider_name() const override { return "fake"; }
  voice_vendor::TtsSynthesisResult synthesize(const std::string& text, const std::string& voice, const std::string& rate,
                                              const std::string& pitch) override {
    calls_->push_back({text, voice, rate, pitch});
    return voice_vendor::TtsSynthesisResult(bytes_, format_, "fake", voice, 0.0, 0.0);
  }

 private:
  std::string bytes_, format_;
  std::vector<Call>* calls_;
};

}  // namespace qv::sound_core::test
