// Speech output over the sound server (libpulse): one playback stream of 32-bit floats on a
// connection of its own per output, so the game and the headphone copy play at the same time.
// The write blocks while the server's buffer (200 ms) is full; stop drains it, so it returns once
// everything written has been played.
#include <pulse/pulseaudio.h>

#include <algorithm>

#include "sound_core/audio_devices.h"
#include "sound_core/facilities.h"
#include "sound_core/pulse_context.h"
#include "sound_core/tts_output.h"

namespace qv::sound_core {
namespace {

using detail::PulseStreamContext;

constexpr double kBufferSeconds = 0.2;

// Wakes a thread waiting on the loop; touches none of our data.
void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// The calling thread does the work under the loop's lock and sleeps in pa_threaded_mainloop_wait;
// callbacks on the loop's thread only signal it to look again. A null `pulse_` marks the stream as
// closed.
class PulseOutputStream final : public OutputStream {
 public:
  PulseOutputStream(const detail::PulseTarget& sink, int sample_rate, int channels) : channels_(channels) {
    // The range is checked before the narrowing to uint8_t below, where 256 channels would turn
    // into 0.
    if (channels < 1 || channels > static_cast<int>(PA_CHANNELS_MAX))
      throw PortAudioError("Invalid number of channels");
    if (sample_rate <= 0 || static_cast<uint32_t>(sample_rate) > PA_RATE_MAX)
      throw PortAudioError("Invalid sample rate");
    // A constructor that throws does not get its destructor run, so close() is called here to
    // release a half-opened stream. The error is rethrown as PortAudioError, the type open_output
    // promises.
    try {
      pulse_ = std::make_unique<PulseStreamContext>("qv-speech");
      open(pulse_->resolve(sink, true), static_cast<uint32_t>(sample_rate), static_cast<uint8_t>(channels));
    } catch (const PulseAudioError& e) {
      close();
      throw PortAudioError(e.what());
    }
  }
  ~PulseOutputStream() override { close(); }

  void start() override {
    PulseStreamContext::Locked lock(live_loop());
    check_good();
    // The stream is connected corked, so queued audio stays silent until this uncorks it.
    run(pa_stream_cork(stream_, 0, &PulseOutputStream::on_done, pulse_->loop()));
  }

  void write_all(const float* interleaved, size_t frames) override {
    // Held for the whole write, but each wait releases it while sleeping, which lets the loop's
    // thread take in the server's requests and signal.
    PulseStreamContext::Locked lock(live_loop());
    const size_t frame_bytes = sizeof(float) * static_cast<size_t>(channels_);
    const auto* bytes = reinterpret_cast<const char*>(interleaved);
    size_t left = frames * frame_bytes;
    while (left > 0) {
      // Checked again after each wake-up, since the signal may mean that the stream has died
      // rather than that there is room.
      check_good();
      const size_t room = pa_stream_writable_size(stream_);
      if (room == static_cast<size_t>(-1)) throw PortAudioError("the output stream failed");
      if (room < frame_bytes) {
        pa_threaded_mainloop_wait(pulse_->loop());  // the write or state callback wakes it
        continue;
      }
      // Rounds the room down to whole frames so a frame is not split between writes. For stereo
      // floats a frame is 8 bytes, so room for 1003 bytes takes 1000.
      const size_t n = std::min(left, room / frame_bytes * frame_bytes);
      // With no free callback libpulse copies the samples, so the caller's buffer need not outlive
      // the call.
      if (pa_stream_write(stream_, bytes, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        throw PortAudioError("the output stream refused the samples");
      }
      bytes += n;
      left -= n;
    }
  }

  void stop() override {
    PulseStreamContext::Locked lock(live_loop());
    check_good();
    run(pa_stream_drain(stream_, &PulseOutputStream::on_done, pulse_->loop()));
  }

  void close() override {
    // Makes a second close, such as the destructor's after an explicit one, do nothing.
    if (!pulse_) return;
    pulse_->close(stream_);
    pulse_.reset();
  }

 private:
  void open(const std::string& sink, uint32_t rate, uint8_t channels) {
    {
      // The inner scope ends this lock before wait_until is called.
      PulseStreamContext::Locked lock(pulse_->loop());
      const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate, channels};
      pa_channel_map map;
      // The extending form also yields a map for channel counts that have no standard layout,
      // where the plain default would fail.
      pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);
      stream_ = pa_stream_new(pulse_->context(), "qv-speech", &format, &map);
      if (!stream_) throw PulseAudioError("cannot create an output stream");
      pa_stream_set_write_callback(
          stream_, [](pa_stream*, size_t, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); },
          pulse_->loop());
      pa_stream_set_state_callback(
          stream_, [](pa_stream*, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); },
          pulse_->loop());
      pa_buffer_attr attr{};
      // The all-ones value leaves a field to the server's default; only the target length is set
      // by us.
      attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
      // Whole frames first, then bytes: 0.2 s at 48000 Hz is 9600 frames, which in stereo makes
      // 76800 bytes.
      attr.tlength = static_cast<uint32_t>(kBufferSeconds * rate) * channels * sizeof(float);
      // The latency flag asks the server to fit the device's own buffering to the target length,
      // so the 200 ms covers the whole path rather than this stream's queue alone.
      const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
      // A null name lets the server choose the sink.
      if (pa_stream_connect_playback(stream_, sink.empty() ? nullptr : sink.c_str(), &attr, flags, nullptr, nullptr) <
          0) {
        throw PulseAudioError("cannot connect the output stream");
      }
    }
    // Connecting only starts the negotiation. The predicate ends the wait once the stream is ready
    // and throws if it fails, and the constructor's handler translates that error.
    pulse_->wait_until([this] {
      const pa_stream_state_t st = pa_stream_get_state(stream_);
      if (!PA_STREAM_IS_GOOD(st)) throw PulseAudioError("the output device cannot be opened");
      return st == PA_STREAM_READY;
    });
  }

  // Every entry point that needs the loop gets it here, so use after close() throws instead of
  // dereferencing a null `pulse_`.
  pa_threaded_mainloop* live_loop() const {
    if (!pulse_) throw PortAudioError("stream is closed");
    return pulse_->loop();
  }

  // Caller holds the loop's lock.
  void check_good() const {
    if (!stream_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) throw PortAudioError("the output stream failed");
  }

  // The success flag is ignored; the signal just makes run() read the operation's state again.
  static void on_done(pa_stream*, int, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); }

  // Waits, under the loop's lock, until the operation has finished or the stream failed.
  void run(pa_operation* op) {
    if (!op) throw PortAudioError("the sound server refused the request");
    // The stream's state is tested too, because a dead stream may leave the operation running and
    // the wait without end. The loop also absorbs wake-ups meant for other events, such as a write
    // request.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      pa_threaded_mainloop_wait(pulse_->loop());
    }
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    // Cancelling keeps the completion callback from firing for a request that has been given up.
    // The reference is then dropped on both paths, before the throw.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!done) throw PortAudioError("the output stream failed");
  }

  int channels_;
  std::unique_ptr<PulseStreamContext> pulse_;
  pa_stream* stream_ = nullptr;
};

class PulseOutput final : public AudioOutput {
 public:
  std::unique_ptr<OutputStream> open_output(std::optional<int> device, int sample_rate, int channels) override {
    if (!facility_handles().portaudio) throw PortAudioError("the sound server library is not available");
    detail::PulseTarget sink;
    if (device) {
      // Refused before the cast, which would turn -1 into 4294967295.
      if (*device < 0) throw PortAudioError("Invalid output device");
      sink.index = static_cast<uint32_t>(*device);
    }
    return std::make_unique<PulseOutputStream>(sink, sample_rate, channels);
  }

  std::optional<double> default_output_rate(std::optional<int> device) override {
    try {
      // A failed query is reported as an absent rate, not as an error, unlike a failed open.
      detail::PulseQuery q("qv-devices");
      std::optional<detail::PulseDevice> d;
      if (device) {
        if (*device >= 0) d = q.sink(static_cast<uint32_t>(*device));
      } else if (const std::string name = q.default_sink(); !name.empty()) {
        d = q.sink(name);
      }
      if (!d || d->rate == 0) return std::nullopt;
      return d->rate;
    } catch (const PulseAudioError&) {
      return std::nullopt;
    }
  }
};

}  // namespace

AudioOutput& pulse_output() {
  static auto* out = new PulseOutput;  // never destroyed
  return *out;
}

}  // namespace qv::sound_core
