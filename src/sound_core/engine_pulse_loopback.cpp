// The loopback binding over libpulse: an instance is one context, connected for one listing
// or one capture run on a private main loop that only the calling thread iterates. The
// loopback sources are the monitor sources (the capture side of each sink). A capture stream
// has a context of its own on a threaded main loop, whose thread runs the chunk callback.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/thread_check.h"
#include "sound_core/audio_devices.h"

namespace qv::sound_core {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(3);
constexpr auto kQueryTimeout = std::chrono::seconds(3);

LoopbackSource from_info(const pa_source_info* info) {
  LoopbackSource s;
  s.index = info->index;
  s.name = info->description ? info->description : (info->name ? info->name : "");
  s.source_name = info->name ? info->name : "";
  s.sample_rate = info->sample_spec.rate;
  s.channels = info->sample_spec.channels;
  return s;
}

// Records one monitor source. Every libpulse call runs under the threaded loop's lock, which
// the loop's thread also holds while it runs our callbacks: flags read there need no more.
// libpulse takes that lock where the thread checker does not look, so our side of each
// hand-over is announced (Locked, and the read callback on entry and exit), on one token for
// every loop, so the callback announces itself before it reads anything of its own.
char g_loop_token;

class PulseLoopbackCapture final : public LoopbackCaptureStream {
 public:
  PulseLoopbackCapture(const LoopbackSource& source, int64_t frames_per_chunk, LoopbackChunkCallback callback)
      : callback_(std::move(callback)) {
    if (source.sample_rate <= 0 || source.sample_rate > PA_RATE_MAX || source.channels <= 0 ||
        source.channels > PA_CHANNELS_MAX || frames_per_chunk <= 0 || frames_per_chunk > (1 << 20)) {
      throw PulseAudioError("unsupported loopback capture format");
    }
    chunk_bytes_ = static_cast<size_t>(frames_per_chunk) * static_cast<size_t>(source.channels) * 2;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw PulseAudioError("cannot create a PulseAudio main loop");
    try {
      open(source);
    } catch (...) {
      close();
      throw;
    }
  }

  ~PulseLoopbackCapture() override { close(); }

  void start() override {
    Locked lock(loop_);
    if (!stream_) throw PulseAudioError("capture is closed");
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) throw PulseAudioError("capture stream failed");
    delivering_ = true;
    if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
  }

  void stop() override {
    Locked lock(loop_);
    if (!stream_) throw PulseAudioError("capture is closed");
    delivering_ = false;
    pending_.clear();
    if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
  }

  void close() override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    qv::announce_lock_acquired(&g_loop_token);
    delivering_ = false;
    if (stream_) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    qv::announce_lock_releasing(&g_loop_token);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

 private:
  struct Locked {
    explicit Locked(pa_threaded_mainloop* l) : loop(l) {
      pa_threaded_mainloop_lock(loop);
      qv::announce_lock_acquired(&g_loop_token);
    }
    ~Locked() {
      qv::announce_lock_releasing(&g_loop_token);
      pa_threaded_mainloop_unlock(loop);
    }
    pa_threaded_mainloop* loop;
  };

  void open(const LoopbackSource& source) {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "qv-loopback-capture");
    if (!context_) throw PulseAudioError("cannot create a PulseAudio context");
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      throw PulseAudioError("no PulseAudio server answers");
    }
    if (pa_threaded_mainloop_start(loop_) < 0) throw PulseAudioError("cannot start the PulseAudio main loop");
    wait_until([this] {
      const pa_context_state_t st = pa_context_get_state(context_);
      if (!PA_CONTEXT_IS_GOOD(st)) throw PulseAudioError("no PulseAudio server answers");
      return st == PA_CONTEXT_READY;
    });
    {
      Locked lock(loop_);
      const pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<uint32_t>(source.sample_rate),
                                  static_cast<uint8_t>(source.channels)};
      stream_ = pa_stream_new(context_, "qv-loopback", &format, nullptr);
      if (!stream_) throw PulseAudioError("cannot create a capture stream");
      pa_stream_set_read_callback(stream_, &PulseLoopbackCapture::on_read, this);
      // Half a chunk per fragment: a chunk is complete soon after its last frame was played.
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
      attr.fragsize = static_cast<uint32_t>(chunk_bytes_ / 2);
      const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
      if (pa_stream_connect_record(stream_, source.source_name.c_str(), &attr, flags) < 0) {
        throw PulseAudioError("cannot connect the capture stream");
      }
    }
    wait_until([this] {
      const pa_stream_state_t st = pa_stream_get_state(stream_);
      if (!PA_STREAM_IS_GOOD(st)) throw PulseAudioError("the capture stream failed to connect");
      return st == PA_STREAM_READY;
    });
  }

  // Polls `ready` under the lock until it answers true; PulseAudioError after the time-out.
  template <class Ready>
  void wait_until(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    for (;;) {
      {
        Locked lock(loop_);
        if (ready()) return;
      }
      if (std::chrono::steady_clock::now() > deadline) throw PulseAudioError("PulseAudio did not answer in time");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  static void on_read(pa_stream* s, size_t, void* u) {
    auto* self = static_cast<PulseLoopbackCapture*>(u);
    qv::announce_lock_acquired(&g_loop_token);
    self->read_all(s);
    qv::announce_lock_releasing(&g_loop_token);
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
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool delivering_ = false;  // under the loop's lock
  std::string pending_;      // under the loop's lock
};

class PulseLoopbackInstance final : public LoopbackInstance {
 public:
  PulseLoopbackInstance() {
    loop_ = pa_mainloop_new();
    if (!loop_) throw LoopbackBindingMissing("cannot create a PulseAudio main loop");
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "qv-loopback");
    if (!context_) {
      terminate();
      throw LoopbackBindingMissing("cannot create a PulseAudio context");
    }
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      terminate();
      throw LoopbackBindingMissing("no PulseAudio server answers");
    }
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    for (;;) {
      const pa_context_state_t st = pa_context_get_state(context_);
      if (st == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(st) || std::chrono::steady_clock::now() > deadline || !iterate()) {
        terminate();
        throw LoopbackBindingMissing("no PulseAudio server answers");
      }
    }
  }

  ~PulseLoopbackInstance() override { terminate(); }

  std::vector<LoopbackSource> loopback_devices() override {
    std::vector<LoopbackSource> out;
    SourceSink sink{&out, nullptr};
    run_query([&](bool& done) {
      sink.done = &done;
      return pa_context_get_source_info_list(context_, &PulseLoopbackInstance::on_source, &sink);
    });
    return out;
  }

  std::optional<LoopbackSource> default_loopback() override {
    struct ServerCtx {
      std::string sink;
      bool known = false;
      bool* done = nullptr;
    } server;
    run_query([&](bool& done) {
      server.done = &done;
      return pa_context_get_server_info(
          context_,
          [](pa_context*, const pa_server_info* info, void* u) {
            auto* c = static_cast<ServerCtx*>(u);
            if (info && info->default_sink_name) {
              c->sink = info->default_sink_name;
              c->known = true;
            }
            *c->done = true;
          },
          &server);
    });
    if (!server.known) return std::nullopt;
    const std::string sink = server.sink;
    // The default sink's monitor is the source whose monitor_of_sink is that sink.
    struct SinkCtx {
      uint32_t monitor = PA_INVALID_INDEX;
      bool* done = nullptr;
    } sink_info;
    run_query([&](bool& done) {
      sink_info.done = &done;
      return pa_context_get_sink_info_by_name(
          context_, sink.c_str(),
          [](pa_context*, const pa_sink_info* info, int eol, void* u) {
            auto* c = static_cast<SinkCtx*>(u);
            if (eol == 0 && info) {
              c->monitor = info->monitor_source;
              return;
            }
            *c->done = true;
          },
          &sink_info);
    });
    if (sink_info.monitor == PA_INVALID_INDEX) return std::nullopt;
    return loopback_device(sink_info.monitor);
  }

  std::optional<LoopbackSource> loopback_device(int64_t index) override {
    if (index < 0 || index >= static_cast<int64_t>(PA_INVALID_INDEX)) return std::nullopt;
    std::vector<LoopbackSource> out;
    SourceSink sink{&out, nullptr};
    run_query([&](bool& done) {
      sink.done = &done;
      return pa_context_get_source_info_by_index(context_, static_cast<uint32_t>(index),
                                                 &PulseLoopbackInstance::on_source, &sink);
    });
    if (out.empty()) return std::nullopt;
    return out.front();
  }

  std::unique_ptr<LoopbackCaptureStream> open_capture(const LoopbackSource& source, int64_t frames_per_chunk,
                                                      LoopbackChunkCallback callback) override {
    if (!context_) throw PulseAudioError("the instance is terminated");
    return std::make_unique<PulseLoopbackCapture>(source, frames_per_chunk, std::move(callback));
  }

  void terminate() override {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    if (loop_) {
      pa_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

 private:
  // Collects monitor sources; lives on the querying frame, which outlasts the operation.
  struct SourceSink {
    std::vector<LoopbackSource>* out;
    bool* done;
  };

  static void on_source(pa_context*, const pa_source_info* info, int eol, void* u) {
    auto* s = static_cast<SourceSink*>(u);
    if (eol == 0 && info) {
      if (info->monitor_of_sink != PA_INVALID_INDEX) s->out->push_back(from_info(info));
      return;
    }
    *s->done = true;
  }

  bool iterate() { return pa_mainloop_iterate(loop_, 1, nullptr) >= 0; }

  // Starts one query and runs the loop until its callback says it is done.
  void run_query(const std::function<pa_operation*(bool& done)>& start) {
    if (!context_) throw LoopbackBindingMissing("the instance is terminated");
    bool done = false;
    pa_operation* op = start(done);
    if (!op) throw LoopbackBindingMissing("PulseAudio refused the query");
    const auto deadline = std::chrono::steady_clock::now() + kQueryTimeout;
    while (!done) {
      if (std::chrono::steady_clock::now() > deadline || !iterate() ||
          !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        // After the cancel the callback never runs, so the frame's blocks may go.
        pa_operation_cancel(op);
        pa_operation_unref(op);
        throw LoopbackBindingMissing("PulseAudio query did not finish");
      }
    }
    pa_operation_unref(op);
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

class PulseLoopbackBinding final : public LoopbackBinding {
 public:
  std::unique_ptr<LoopbackInstance> create_instance() override { return std::make_unique<PulseLoopbackInstance>(); }
};

}  // namespace

LoopbackBinding& detail::pulse_loopback_binding() {
  static auto* binding = new PulseLoopbackBinding;  // never destroyed
  return *binding;
}

}  // namespace qv::sound_core
