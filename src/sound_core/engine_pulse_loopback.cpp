// The loopback binding over libpulse: an instance is one context, connected for one listing
// or one capture run on a private main loop that only the calling thread iterates. The
// loopback sources are the monitor sources (the capture side of each sink).
#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>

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
