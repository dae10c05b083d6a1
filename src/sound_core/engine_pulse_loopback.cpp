// The loopback binding over libpulse: an instance is one query connection (sound_core/
// pulse_context.h) for one listing or one capture run. The loopback sources are the monitor
// sources (the capture side of each sink). A capture stream has a connection of its own on a
// threaded main loop, whose thread runs the chunk callback; the microphone uses the same stream.
#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

#include "sound_core/audio_devices.h"
#include "sound_core/pulse_context.h"

namespace qv::sound_core {
namespace {

using detail::PulseStreamContext;

LoopbackSource from_device(const detail::PulseDevice& d) {
  LoopbackSource s;
  s.index = d.index;
  s.name = d.description ? *d.description : d.name;
  s.source_name = d.name;
  s.sample_rate = d.rate;
  s.channels = d.channels;
  return s;
}

// Records one source. The chunk callback runs on the loop's thread under the loop's lock, which
// every call here takes too: flags read there need no more.
class PulseRecordStream final : public LoopbackCaptureStream {
 public:
  PulseRecordStream(const detail::PulseTarget& source, int64_t rate, int64_t channels, int64_t frames_per_chunk,
                    LoopbackChunkCallback callback)
      : callback_(std::move(callback)) {
    if (rate <= 0 || rate > PA_RATE_MAX || channels <= 0 || channels > PA_CHANNELS_MAX || frames_per_chunk <= 0 ||
        frames_per_chunk > (1 << 20)) {
      throw PulseAudioError("unsupported capture format");
    }
    chunk_bytes_ = static_cast<size_t>(frames_per_chunk) * static_cast<size_t>(channels) * 2;
    pulse_ = std::make_unique<PulseStreamContext>("qv-capture");
    try {
      open(pulse_->resolve(source, false), static_cast<uint32_t>(rate), static_cast<uint8_t>(channels));
    } catch (...) {
      close();
      throw;
    }
  }

  ~PulseRecordStream() override { close(); }

  void start() override {
    if (!pulse_) throw PulseAudioError("capture is closed");
    PulseStreamContext::Locked lock(pulse_->loop());
    if (!stream_) throw PulseAudioError("capture is closed");
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) throw PulseAudioError("capture stream failed");
    delivering_ = true;
    if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
  }

  void stop() override {
    if (!pulse_) throw PulseAudioError("capture is closed");
    PulseStreamContext::Locked lock(pulse_->loop());
    if (!stream_) throw PulseAudioError("capture is closed");
    delivering_ = false;
    pending_.clear();
    if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
  }

  void close() override {
    if (!pulse_) return;
    pulse_->close(stream_);
    pulse_.reset();
  }

 private:
  void open(const std::string& source_name, uint32_t rate, uint8_t channels) {
    {
      PulseStreamContext::Locked lock(pulse_->loop());
      const pa_sample_spec format{PA_SAMPLE_S16LE, rate, channels};
      stream_ = pa_stream_new(pulse_->context(), "qv-capture", &format, nullptr);
      if (!stream_) throw PulseAudioError("cannot create a capture stream");
      pa_stream_set_read_callback(stream_, &PulseRecordStream::on_read, this);
      // Half a chunk per fragment: a chunk is complete soon after its last frame was played.
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
      attr.fragsize = static_cast<uint32_t>(chunk_bytes_ / 2);
      const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
      if (pa_stream_connect_record(stream_, source_name.empty() ? nullptr : source_name.c_str(), &attr, flags) < 0) {
        throw PulseAudioError("cannot connect the capture stream");
      }
    }
    pulse_->wait_until([this] {
      const pa_stream_state_t st = pa_stream_get_state(stream_);
      if (!PA_STREAM_IS_GOOD(st)) throw PulseAudioError("the capture stream failed to connect");
      return st == PA_STREAM_READY;
    });
  }

  static void on_read(pa_stream* s, size_t, void* u) {
    PulseStreamContext::Announced announced;
    static_cast<PulseRecordStream*>(u)->read_all(s);
  }

  void read_all(pa_stream* s) {
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
      if (delivering_) take(data, n);
      pa_stream_drop(s);
    }
  }

  // Appends one fragment (null data: a gap, as zeros) and hands on every whole chunk.
  void take(const void* data, size_t n) {
    if (data) {
      pending_.append(static_cast<const char*>(data), n);
    } else {
      pending_.append(n, '\0');
    }
    size_t used = 0;
    while (delivering_ && pending_.size() - used >= chunk_bytes_) {
      bool more = false;
      try {
        more = callback_(std::string_view(pending_).substr(used, chunk_bytes_));
      } catch (...) {
        more = true;  // nothing crosses into libpulse
      }
      used += chunk_bytes_;
      if (!more) {
        // The reader is done with this capture: no more deliveries, and the source may rest.
        delivering_ = false;
        if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
      }
    }
    if (!delivering_) {
      pending_.clear();
    } else {
      pending_.erase(0, used);
    }
  }

  LoopbackChunkCallback callback_;
  size_t chunk_bytes_ = 0;
  std::unique_ptr<PulseStreamContext> pulse_;
  pa_stream* stream_ = nullptr;
  bool delivering_ = false;  // under the loop's lock
  std::string pending_;      // under the loop's lock
};

class PulseLoopbackInstance final : public LoopbackInstance {
 public:
  PulseLoopbackInstance() {
    try {
      query_ = std::make_unique<detail::PulseQuery>("qv-loopback");
    } catch (const PulseAudioError& e) {
      throw LoopbackBindingMissing(e.what());
    }
  }

  std::vector<LoopbackSource> loopback_devices() override {
    std::vector<LoopbackSource> out;
    for (const detail::PulseDevice& d : ask([&] { return query().sources(); })) {
      if (d.monitor) out.push_back(from_device(d));
    }
    return out;
  }

  std::optional<LoopbackSource> default_loopback() override {
    // The default sink's monitor is the source whose monitor_of_sink is that sink.
    const std::string sink = ask([&] { return query().default_sink(); });
    if (sink.empty()) return std::nullopt;
    const auto info = ask([&] { return query().sink(sink); });
    if (!info || info->monitor_source == PA_INVALID_INDEX) return std::nullopt;
    return loopback_device(info->monitor_source);
  }

  std::optional<LoopbackSource> loopback_device(int64_t index) override {
    if (index < 0 || index >= static_cast<int64_t>(PA_INVALID_INDEX)) return std::nullopt;
    const auto d = ask([&] { return query().source(static_cast<uint32_t>(index)); });
    if (!d || !d->monitor) return std::nullopt;
    return from_device(*d);
  }

  std::unique_ptr<LoopbackCaptureStream> open_capture(const LoopbackSource& source, int64_t frames_per_chunk,
                                                      LoopbackChunkCallback callback) override {
    if (!query_) throw PulseAudioError("the instance is terminated");
    return detail::open_pulse_record({source.source_name, std::nullopt}, source.sample_rate, source.channels,
                                     frames_per_chunk, std::move(callback));
  }

  void terminate() override { query_.reset(); }

 private:
  detail::PulseQuery& query() {
    if (!query_) throw LoopbackBindingMissing("the instance is terminated");
    return *query_;
  }

  // The binding reports the server's failures as a missing binding.
  template <class F>
  static auto ask(F f) -> decltype(f()) {
    try {
      return f();
    } catch (const PulseAudioError& e) {
      throw LoopbackBindingMissing(e.what());
    }
  }

  std::unique_ptr<detail::PulseQuery> query_;
};

class PulseLoopbackBinding final : public LoopbackBinding {
 public:
  std::unique_ptr<LoopbackInstance> create_instance() override { return std::make_unique<PulseLoopbackInstance>(); }
};

}  // namespace

std::unique_ptr<LoopbackCaptureStream> detail::open_pulse_record(const PulseTarget& source, int64_t rate,
                                                                 int64_t channels, int64_t frames_per_chunk,
                                                                 LoopbackChunkCallback callback) {
  return std::make_unique<PulseRecordStream>(source, rate, channels, frames_per_chunk, std::move(callback));
}

LoopbackBinding& detail::pulse_loopback_binding() {
  static auto* binding = new PulseLoopbackBinding;  // never destroyed
  return *binding;
}

}  // namespace qv::sound_core
