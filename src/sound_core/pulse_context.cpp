#include "sound_core/pulse_context.h"

#include "common/thread_check.h"

namespace qv::sound_core::detail {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(3);
constexpr auto kQueryTimeout = std::chrono::seconds(3);

// One token for every threaded loop: a callback announces itself before it reads anything.
char g_loop_token;

template <class Info>
PulseDevice describe(const Info* info) {
  PulseDevice d;
  d.index = info->index;
  d.name = info->name ? info->name : "";
  if (info->description) d.description = std::string(info->description);
  d.rate = info->sample_spec.rate;
  d.channels = info->sample_spec.channels;
  return d;
}

PulseDevice describe_source(const pa_source_info* info) {
  PulseDevice d = describe(info);
  d.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  return d;
}

PulseDevice describe_sink(const pa_sink_info* info) {
  PulseDevice d = describe(info);
  d.monitor_source = info->monitor_source;
  return d;
}

// Collects one list; lives on the querying frame, which outlasts the operation.
struct Collector {
  std::vector<PulseDevice>* out;
  bool* done;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* u) {
  auto* c = static_cast<Collector*>(u);
  if (eol == 0 && info) {
    c->out->push_back(describe_source(info));
    return;
  }
  *c->done = true;
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* u) {
  auto* c = static_cast<Collector*>(u);
  if (eol == 0 && info) {
    c->out->push_back(describe_sink(info));
    return;
  }
  *c->done = true;
}

std::optional<PulseDevice> first(const std::vector<PulseDevice>& found) {
  if (found.empty()) return std::nullopt;
  return found.front();
}

// One name looked up on a threaded loop; written by the loop's thread under the loop's lock.
struct FoundName {
  std::optional<std::string> name;
  bool done = false;
};

void take_name(const char* name, int eol, void* u) {
  PulseStreamContext::Announced announced;
  auto* f = static_cast<FoundName*>(u);
  if (eol == 0 && name) {
    f->name = std::string(name);
    return;
  }
  f->done = true;
}

}  // namespace

PulseQuery::PulseQuery(const char* client_name) {
  loop_ = pa_mainloop_new();
  if (!loop_) throw PulseAudioError("cannot create a PulseAudio main loop");
  context_ = pa_context_new(pa_mainloop_get_api(loop_), client_name);
  if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    close();
    throw PulseAudioError("no PulseAudio server answers");
  }
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  for (;;) {
    const pa_context_state_t st = pa_context_get_state(context_);
    if (st == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(st) || std::chrono::steady_clock::now() > deadline || !iterate()) {
      close();
      throw PulseAudioError("no PulseAudio server answers");
    }
  }
}

PulseQuery::~PulseQuery() { close(); }

std::vector<PulseDevice> PulseQuery::sources() { return list(false, std::nullopt, nullptr); }
std::vector<PulseDevice> PulseQuery::sinks() { return list(true, std::nullopt, nullptr); }

std::optional<PulseDevice> PulseQuery::source(uint32_t index) { return first(list(false, index, nullptr)); }
std::optional<PulseDevice> PulseQuery::source(const std::string& name) {
  return first(list(false, std::nullopt, &name));
}
std::optional<PulseDevice> PulseQuery::sink(uint32_t index) { return first(list(true, index, nullptr)); }
std::optional<PulseDevice> PulseQuery::sink(const std::string& name) { return first(list(true, std::nullopt, &name)); }

std::string PulseQuery::default_sink() {
  std::string sink, source;
  server_info(sink, source);
  return sink;
}

std::string PulseQuery::default_source() {
  std::string sink, source;
  server_info(sink, source);
  return source;
}

uint32_t PulseQuery::load_module(const std::string& name, const std::string& arguments) {
  struct Loaded {
    uint32_t index = PA_INVALID_INDEX;
    bool* done = nullptr;
  } loaded;
  run([&](bool& done) {
    loaded.done = &done;
    return pa_context_load_module(
        context_, name.c_str(), arguments.c_str(),
        [](pa_context*, uint32_t index, void* u) {
          auto* l = static_cast<Loaded*>(u);
          l->index = index;
          *l->done = true;
        },
        &loaded);
  });
  if (loaded.index == PA_INVALID_INDEX) throw PulseAudioError("the sound server refused " + name);
  return loaded.index;
}

std::vector<PulseDevice> PulseQuery::list(bool sinks, const std::optional<uint32_t>& index, const std::string* name) {
  std::vector<PulseDevice> out;
  if (index && *index == PA_INVALID_INDEX) return out;
  Collector c{&out, nullptr};
  run([&](bool& done) -> pa_operation* {
    c.done = &done;
    if (sinks) {
      if (index) return pa_context_get_sink_info_by_index(context_, *index, on_sink, &c);
      if (name) return pa_context_get_sink_info_by_name(context_, name->c_str(), on_sink, &c);
      return pa_context_get_sink_info_list(context_, on_sink, &c);
    }
    if (index) return pa_context_get_source_info_by_index(context_, *index, on_source, &c);
    if (name) return pa_context_get_source_info_by_name(context_, name->c_str(), on_source, &c);
    return pa_context_get_source_info_list(context_, on_source, &c);
  });
  return out;
}

void PulseQuery::server_info(std::string& sink, std::string& source) {
  struct Names {
    std::string* sink;
    std::string* source;
    bool* done;
  } names{&sink, &source, nullptr};
  run([&](bool& done) {
    names.done = &done;
    return pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* u) {
          auto* n = static_cast<Names*>(u);
          if (info && info->default_sink_name) *n->sink = info->default_sink_name;
          if (info && info->default_source_name) *n->source = info->default_source_name;
          *n->done = true;
        },
        &names);
  });
}

bool PulseQuery::iterate() { return pa_mainloop_iterate(loop_, 1, nullptr) >= 0; }

// Starts one operation and runs the loop until its callback says it is done.
void PulseQuery::run(const std::function<pa_operation*(bool& done)>& start) {
  if (!context_) throw PulseAudioError("the connection is closed");
  bool done = false;
  pa_operation* op = start(done);
  if (!op) throw PulseAudioError("PulseAudio refused the query");
  const auto deadline = std::chrono::steady_clock::now() + kQueryTimeout;
  while (!done) {
    if (std::chrono::steady_clock::now() > deadline || !iterate() ||
        !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      // After the cancel the callback never runs, so the frame's blocks may go.
      pa_operation_cancel(op);
      pa_operation_unref(op);
      throw PulseAudioError("PulseAudio query did not finish");
    }
  }
  pa_operation_unref(op);
}

void PulseQuery::close() {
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

PulseStreamContext::Locked::Locked(pa_threaded_mainloop* l) : loop(l) {
  pa_threaded_mainloop_lock(loop);
  qv::announce_lock_acquired(&g_loop_token);
}

PulseStreamContext::Locked::~Locked() {
  qv::announce_lock_releasing(&g_loop_token);
  pa_threaded_mainloop_unlock(loop);
}

PulseStreamContext::Announced::Announced() { qv::announce_lock_acquired(&g_loop_token); }
PulseStreamContext::Announced::~Announced() { qv::announce_lock_releasing(&g_loop_token); }

PulseStreamContext::PulseStreamContext(const char* client_name) {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) throw PulseAudioError("cannot create a PulseAudio main loop");
  try {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), client_name);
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
  } catch (...) {
    close();
    throw;
  }
}

PulseStreamContext::~PulseStreamContext() { close(); }

std::string PulseStreamContext::resolve(const PulseTarget& target, bool output) {
  if (!target.index) return target.name;
  FoundName found;
  pa_operation* op = nullptr;
  {
    Locked lock(loop_);
    op = output ? pa_context_get_sink_info_by_index(
                      context_, *target.index,
                      [](pa_context*, const pa_sink_info* i, int eol, void* u) {
                        take_name(i ? i->name : nullptr, eol, u);
                      },
                      &found)
                : pa_context_get_source_info_by_index(
                      context_, *target.index,
                      [](pa_context*, const pa_source_info* i, int eol, void* u) {
                        take_name(i ? i->name : nullptr, eol, u);
                      },
                      &found);
  }
  if (!op) throw PulseAudioError("PulseAudio refused the query");
  const auto release = [&](bool cancel) {
    Locked lock(loop_);
    if (cancel) pa_operation_cancel(op);
    pa_operation_unref(op);
  };
  try {
    wait_until([&] {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) throw PulseAudioError("the sound server went away");
      return found.done;
    });
  } catch (...) {
    release(true);  // after the cancel the callback never runs, so `found` may go
    throw;
  }
  release(false);
  if (!found.name) throw PulseAudioError(output ? "Invalid output device" : "Invalid input device");
  return *found.name;
}

void PulseStreamContext::close(pa_stream*& stream) {
  if (loop_ && stream) {
    Locked lock(loop_);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }
  close();
}

void PulseStreamContext::close() {
  if (!loop_) return;
  {
    Locked lock(loop_);
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

}  // namespace qv::sound_core::detail
