// One monitor record stream per eligible sink input: the core's life, the taps, their reads
// into the mixer and the corking that starts and stops them.
#include <pulse/pulseaudio.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/daemon.h"
#include "platform/process_loopback_pulse.h"

namespace qv::win::pulse_loopback {

std::atomic<int> g_live_clients{0};

namespace {

void teardown(Core* core) {
  const PulseApi* pa = core->conn.pa;
  core->lock();
  for (auto& [idx, tap] : core->taps) {
    pa->pa_stream_set_read_callback(tap->stream, nullptr, nullptr);
    pa->pa_stream_set_state_callback(tap->stream, nullptr, nullptr);
    pa->pa_stream_disconnect(tap->stream);
    pa->pa_stream_unref(tap->stream);
  }
  core->taps.clear();
  core->unlock();
  destroy_connection(core->conn);
  delete core;
  g_live_clients.fetch_sub(1);
}

}  // namespace

// Never torn down on its own mainloop thread (stopping the loop from inside would hang).
std::shared_ptr<Core> make_core(const Connection& conn, DWORD exclude_pid) {
  auto* core = new Core;
  core->conn = conn;
  core->exclude_pid = exclude_pid;
  g_live_clients.fetch_add(1);
  return std::shared_ptr<Core>(core, [](Core* c) {
    if (c->conn.pa->pa_threaded_mainloop_in_thread(c->conn.ml)) {
      qv::spawn_daemon("qv-loopback-teardown", [c] { teardown(c); });
    } else {
      teardown(c);
    }
  });
}

namespace {

// Takes what the callback announces and no more: every libpulse call costs a getpid() (its fork
// check), and a last peek to find the queue empty would add one per server chunk.
void on_read(pa_stream* s, size_t readable, void* ud) {
  InLoop in;
  auto* tap = static_cast<Tap*>(ud);
  Core* core = tap->core;
  const PulseApi* pa = core->conn.pa;
  std::lock_guard<std::mutex> lock(core->mu);
  size_t taken = 0;
  while (taken < readable) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa->pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
    core->push(tap->sink_input, data, bytes);
    pa->pa_stream_drop(s);
    taken += bytes;
  }
}

void on_stream_state(pa_stream* s, void* ud) {
  auto* tap = static_cast<Tap*>(ud);
  InLoop in;
  const PulseApi* pa = tap->core->conn.pa;
  pa_stream_state_t st = pa->pa_stream_get_state(s);
  if (st == PA_STREAM_READY) {
    // Corking needs a ready stream: a Start or Stop that came earlier is applied now.
    if (pa_operation* op = pa->pa_stream_cork(s, tap->core->running ? 0 : 1, nullptr, nullptr)) pa->pa_operation_unref(op);
  } else if (!PA_STREAM_IS_GOOD(st)) {
    tap->dead = true;
  }
}

}  // namespace

void Core::add_tap(uint32_t sink_input, uint32_t sink) {
  const PulseApi* pa = conn.pa;
  auto mon = sink_monitors.find(sink);
  if (mon == sink_monitors.end()) {
    // The sink is new to us: learn its monitor, then look at the input again.
    waiting[sink].push_back(sink_input);
    if (waiting[sink].size() == 1) {
      pa_operation* op = pa->pa_context_get_sink_info_by_index(
          conn.ctx, sink,
          [](pa_context*, const pa_sink_info* info, int eol, void* ud) {
            auto* core = static_cast<Core*>(ud);
            InLoop in;
            if (eol || !info) return;
            core->sink_monitors[info->index] = info->monitor_source;
            auto pending = std::move(core->waiting[info->index]);
            core->waiting.erase(info->index);
            for (uint32_t si : pending) core->query_sink_input(si);
          },
          this);
      if (op) pa->pa_operation_unref(op);
    }
    return;
  }
  pa_stream* s = pa->pa_stream_new(conn.ctx, "qv-process-loopback", &sample_spec, nullptr);
  if (!s) return;
  auto tap = std::make_unique<Tap>();
  tap->core = this;
  tap->sink_input = sink_input;
  tap->sink = sink;
  tap->stream = s;
  pa->pa_stream_set_read_callback(s, on_read, tap.get());
  pa->pa_stream_set_state_callback(s, on_stream_state, tap.get());
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);
  attr.fragsize = packet_frames * channels * 2;
  std::string source = std::to_string(mon->second);
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                              (running ? 0 : PA_STREAM_START_CORKED));
  if (pa->pa_stream_set_monitor_stream(s, sink_input) < 0 ||
      pa->pa_stream_connect_record(s, source.c_str(), &attr, flags) < 0) {
    pa->pa_stream_set_read_callback(s, nullptr, nullptr);
    pa->pa_stream_set_state_callback(s, nullptr, nullptr);
    pa->pa_stream_unref(s);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    fifos[sink_input] = Fifo{};
  }
  taps[sink_input] = std::move(tap);
}

void Core::drop_tap(uint32_t sink_input) {
  auto it = taps.find(sink_input);
  if (it == taps.end()) return;
  const PulseApi* pa = conn.pa;
  pa_stream* s = it->second->stream;
  pa->pa_stream_set_read_callback(s, nullptr, nullptr);
  pa->pa_stream_set_state_callback(s, nullptr, nullptr);
  pa->pa_stream_disconnect(s);
  pa->pa_stream_unref(s);
  taps.erase(it);
  std::lock_guard<std::mutex> lock(mu);
  fifos.erase(sink_input);
}

HRESULT set_running(Core& core, bool run) {
  core.lock();
  if (!core.initialized) {
    core.unlock();
    return AUDCLNT_E_NOT_INITIALIZED;
  }
  if (core.running == run) {
    core.unlock();
    return run ? AUDCLNT_E_NOT_STOPPED : S_FALSE;
  }
  core.running = run;
  for (auto& [idx, tap] : core.taps) {
    if (core.conn.pa->pa_stream_get_state(tap->stream) != PA_STREAM_READY) continue;  // applied once ready
    pa_operation* op = core.conn.pa->pa_stream_cork(tap->stream, run ? 0 : 1, nullptr, nullptr);
    if (op) core.conn.pa->pa_operation_unref(op);
  }
  core.unlock();
  return S_OK;
}

}  // namespace qv::win::pulse_loopback
