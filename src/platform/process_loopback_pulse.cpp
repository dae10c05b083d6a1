// The process-loopback stand-in on PulseAudio. An activation connects its own context on a
// daemon thread; the audio client it delivers records one monitor stream per eligible sink
// input (pa_stream_set_monitor_stream) and mixes them into 10 ms PCM16 packets. The mainloop
// thread fills the packets under a small mutex that the capture calls share; they never take
// the mainloop lock, so a read never waits on the sound server.
#include <dlfcn.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/daemon.h"
#include "common/thread_check.h"
#include "platform/process_loopback.h"

namespace qv::win {
namespace {

// ---- libpulse, opened by name -------------------------------------------------------------

#define QV_PA_FUNCTIONS(X)                                                                                    \
  X(pa_threaded_mainloop_new) X(pa_threaded_mainloop_free) X(pa_threaded_mainloop_start)                     \
  X(pa_threaded_mainloop_stop) X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_unlock)                   \
  X(pa_threaded_mainloop_wait) X(pa_threaded_mainloop_signal) X(pa_threaded_mainloop_get_api)                \
  X(pa_threaded_mainloop_in_thread) X(pa_context_new) X(pa_context_set_state_callback) X(pa_context_connect) \
  X(pa_context_disconnect) X(pa_context_unref) X(pa_context_get_state) X(pa_context_set_subscribe_callback)  \
  X(pa_context_subscribe) X(pa_context_get_sink_input_info_list) X(pa_context_get_sink_input_info)           \
  X(pa_context_get_sink_info_list) X(pa_context_get_sink_info_by_index) X(pa_context_rttime_new)             \
  X(pa_rtclock_now) X(pa_operation_unref) X(pa_operation_get_state) X(pa_proplist_gets) X(pa_stream_new)     \
  X(pa_stream_set_monitor_stream) X(pa_stream_connect_record) X(pa_stream_set_read_callback)                 \
  X(pa_stream_set_state_callback) X(pa_stream_get_state) X(pa_stream_peek) X(pa_stream_drop)                 \
  X(pa_stream_cork) X(pa_stream_disconnect) X(pa_stream_unref)

struct PulseApi {
#define QV_PA_FIELD(name) decltype(&::name) name = nullptr;
  QV_PA_FUNCTIONS(QV_PA_FIELD)
#undef QV_PA_FIELD
};

// Opened once and never closed: daemon threads may run its mainloops until the process ends.
const PulseApi* pulse_api() {
  static const PulseApi* api = []() -> const PulseApi* {
    void* lib = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto* a = new PulseApi;
    bool ok = true;
#define QV_PA_RESOLVE(name)                                                  \
  a->name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));          \
  ok = ok && a->name != nullptr;
    QV_PA_FUNCTIONS(QV_PA_RESOLVE)
#undef QV_PA_RESOLVE
    if (!ok) {
      delete a;
      dlclose(lib);
      return nullptr;
    }
    return a;
  }();
  return api;
}

// ---- the mainloop lock, as ThreadSanitizer sees it -------------------------------------------

// libpulse takes the mainloop lock inside itself, where the sanitizer is told not to look, so
// each hand-over through it is announced here: our side when it locks, waits or unlocks, and
// each callback (which runs with the lock held) on entry and exit. One token serves every
// mainloop, so a callback announces itself before it reads anything of its own.
char g_loop_token;
void loop_acquired() { qv::announce_lock_acquired(&g_loop_token); }
void loop_releasing() { qv::announce_lock_releasing(&g_loop_token); }

void loop_lock(const PulseApi* pa, pa_threaded_mainloop* ml) {
  pa->pa_threaded_mainloop_lock(ml);
  loop_acquired();
}
void loop_unlock(const PulseApi* pa, pa_threaded_mainloop* ml) {
  loop_releasing();
  pa->pa_threaded_mainloop_unlock(ml);
}
void loop_wait(const PulseApi* pa, pa_threaded_mainloop* ml) {
  loop_releasing();
  pa->pa_threaded_mainloop_wait(ml);
  loop_acquired();
}

// Held for the length of a callback on the mainloop thread.
struct InLoop {
  InLoop() { loop_acquired(); }
  ~InLoop() { loop_releasing(); }
  InLoop(const InLoop&) = delete;
  InLoop& operator=(const InLoop&) = delete;
};

// ---- one connected context on its own threaded mainloop ------------------------------------

struct Connection {
  const PulseApi* pa = nullptr;
  pa_threaded_mainloop* ml = nullptr;
  pa_context* ctx = nullptr;
};

struct ConnectWait {
  const PulseApi* pa;
  pa_threaded_mainloop* ml;
  bool timed_out = false;
};

void destroy_connection(Connection& c) {
  if (!c.ml) return;
  loop_lock(c.pa, c.ml);
  if (c.ctx) {
    c.pa->pa_context_set_state_callback(c.ctx, nullptr, nullptr);
    c.pa->pa_context_set_subscribe_callback(c.ctx, nullptr, nullptr);
    c.pa->pa_context_disconnect(c.ctx);
  }
  loop_unlock(c.pa, c.ml);
  c.pa->pa_threaded_mainloop_stop(c.ml);
  if (c.ctx) c.pa->pa_context_unref(c.ctx);
  c.pa->pa_threaded_mainloop_free(c.ml);
  c.ml = nullptr;
  c.ctx = nullptr;
}

// A context that reached READY within `timeout_sec`, or nothing (torn down on the way out).
bool connect_pulse(const PulseApi* pa, const std::string& server, double timeout_sec, Connection& out) {
  if (!pa) return false;
  Connection c;
  c.pa = pa;
  c.ml = pa->pa_threaded_mainloop_new();
  if (!c.ml) return false;
  c.ctx = pa->pa_context_new(pa->pa_threaded_mainloop_get_api(c.ml), "qv-process-loopback");
  if (!c.ctx || pa->pa_threaded_mainloop_start(c.ml) < 0) {
    if (c.ctx) pa->pa_context_unref(c.ctx);
    pa->pa_threaded_mainloop_free(c.ml);
    return false;
  }
  ConnectWait wait{pa, c.ml};
  loop_lock(pa, c.ml);
  pa->pa_context_set_state_callback(
      c.ctx, [](pa_context*, void* ud) {
        auto* w = static_cast<ConnectWait*>(ud);
        InLoop in;
        w->pa->pa_threaded_mainloop_signal(w->ml, 0);
      },
      &wait);
  bool ready = false;
  if (pa->pa_context_connect(c.ctx, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    double limit = std::isfinite(timeout_sec) ? std::clamp(timeout_sec, 0.0, 3600.0) : 3600.0;
    pa_time_event* timer = pa->pa_context_rttime_new(
        c.ctx, pa->pa_rtclock_now() + static_cast<pa_usec_t>(limit * 1e6),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* ud) {
          auto* w = static_cast<ConnectWait*>(ud);
          InLoop in;
          w->timed_out = true;
          w->pa->pa_threaded_mainloop_signal(w->ml, 0);
        },
        &wait);
    for (;;) {
      pa_context_state_t st = pa->pa_context_get_state(c.ctx);
      if (st == PA_CONTEXT_READY) {
        ready = true;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(st) || wait.timed_out) break;
      loop_wait(pa, c.ml);
    }
    if (timer) pa->pa_threaded_mainloop_get_api(c.ml)->time_free(timer);
  }
  pa->pa_context_set_state_callback(c.ctx, nullptr, nullptr);
  loop_unlock(pa, c.ml);
  if (!ready) {
    destroy_connection(c);
    return false;
  }
  out = c;
  return true;
}

// Waits (mainloop locked) until the operation is done or cancelled, then drops it.
void wait_operation(const Connection& c, pa_operation* op) {
  if (!op) return;
  while (c.pa->pa_operation_get_state(op) == PA_OPERATION_RUNNING) loop_wait(c.pa, c.ml);
  c.pa->pa_operation_unref(op);
}

// ---- which applications are heard -----------------------------------------------------------

// The parent of `pid` from /proc/PID/stat (the field after the command's closing parenthesis).
long parent_of(long pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return -1;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long ppid = -1;
  rest >> state >> ppid;
  return rest ? ppid : -1;
}

bool in_process_tree(long pid, DWORD root) {
  if (root == 0 || pid <= 0) return false;
  long cur = pid;
  for (int hop = 0; hop <= 64 && cur > 0; ++hop) {
    if (cur == static_cast<long>(root)) return true;
    if (cur == 1) return false;
    cur = parent_of(cur);
  }
  return false;
}

bool eligible(const PulseApi* pa, const pa_sink_input_info* info, DWORD exclude_pid) {
  const char* text = info->proplist ? pa->pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!text || !*text) return true;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  if (*end != '\0' || pid <= 0) return true;
  return !in_process_tree(pid, exclude_pid);
}

// ---- the capture core: taps, FIFOs, packets --------------------------------------------------

struct Chunk {
  std::vector<int16_t> samples;
  size_t offset = 0;  // samples already taken
  bool hole = false;
};

struct Fifo {
  std::deque<Chunk> chunks;
  size_t frames = 0;
};

struct Packet {
  std::vector<int16_t> data;
  UINT32 frames = 0;
  bool silent = false;
  UINT64 position = 0;
};

struct Core;

struct Tap {
  Core* core = nullptr;
  uint32_t sink_input = PA_INVALID_INDEX;
  uint32_t sink = PA_INVALID_INDEX;
  pa_stream* stream = nullptr;
  bool dead = false;
};

std::atomic<int> g_live_clients{0};

struct Core {
  Connection conn;
  DWORD exclude_pid = 0;

  // Mainloop lock.
  bool initialized = false;
  bool running = false;
  pa_sample_spec sample_spec{};
  std::map<uint32_t, std::unique_ptr<Tap>> taps;      // by sink input
  std::map<uint32_t, uint32_t> sink_monitors;         // sink -> its monitor source
  std::map<uint32_t, std::vector<uint32_t>> waiting;  // sink -> sink inputs waiting for its info

  // Capture mutex (the mainloop thread fills, the capture calls drain).
  std::mutex mu;
  UINT32 packet_frames = 0;
  UINT32 channels = 0;
  size_t max_frames = 0;
  std::map<uint32_t, Fifo> fifos;
  std::deque<Packet> packets;
  size_t queued_frames = 0;
  bool in_flight = false;  // the front packet is out through GetBuffer
  UINT64 position = 0;
  std::atomic<bool> failed{false};

  void lock() { loop_lock(conn.pa, conn.ml); }
  void unlock() { loop_unlock(conn.pa, conn.ml); }

  // Mainloop lock held, from here on.
  void add_tap(uint32_t sink_input, uint32_t sink);
  void drop_tap(uint32_t sink_input);
  void consider(const pa_sink_input_info* info);
  void query_sink_input(uint32_t idx);

  // Capture mutex held.
  void cut_packets();
  void push(uint32_t sink_input, const void* data, size_t bytes);
};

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

void Core::push(uint32_t sink_input, const void* data, size_t bytes) {
  auto it = fifos.find(sink_input);
  if (it == fifos.end()) return;
  size_t samples = bytes / 2;
  samples -= samples % channels;
  if (samples == 0) return;
  Chunk c;
  c.hole = data == nullptr;
  c.samples.resize(samples);
  if (data) std::memcpy(c.samples.data(), data, samples * 2);
  it->second.frames += samples / channels;
  it->second.chunks.push_back(std::move(c));
  cut_packets();
}

// Sinks render in bursts at their own moments, so a packet waits (up to kAlignPackets more) for
// every stream to hold its share. Cutting as soon as one stream is full would pad the others
// with zeros and queue their late data behind, stretching them and running the mix ahead of
// real time; past the allowance a stalled or paused stream gives what it holds.
constexpr size_t kAlignPackets = 5;

void Core::cut_packets() {
  for (;;) {
    size_t fullest = 0;
    size_t least = SIZE_MAX;
    for (auto& [idx, f] : fifos) {
      fullest = std::max(fullest, f.frames);
      least = std::min(least, f.frames);
    }
    if (fullest < packet_frames) return;
    if (least < packet_frames && fullest < packet_frames * (1 + kAlignPackets)) return;
    std::vector<int32_t> sum(static_cast<size_t>(packet_frames) * channels, 0);
    bool any_real = false;
    for (auto& [idx, f] : fifos) {
      size_t want = std::min<size_t>(f.frames, packet_frames) * channels;
      size_t at = 0;
      while (at < want) {
        Chunk& c = f.chunks.front();
        size_t n = std::min(want - at, c.samples.size() - c.offset);
        if (!c.hole) {
          any_real = true;
          for (size_t i = 0; i < n; ++i) sum[at + i] += c.samples[c.offset + i];
        }
        at += n;
        c.offset += n;
        if (c.offset == c.samples.size()) f.chunks.pop_front();
      }
      f.frames -= want / channels;
    }
    Packet p;
    p.frames = packet_frames;
    p.silent = !any_real;
    p.position = position;
    position += packet_frames;
    p.data.resize(sum.size());
    for (size_t i = 0; i < sum.size(); ++i) p.data[i] = static_cast<int16_t>(std::clamp(sum[i], -32768, 32767));
    packets.push_back(std::move(p));
    queued_frames += packet_frames;
    // Oldest first, but never the packet a reader holds.
    while (queued_frames > max_frames && packets.size() > (in_flight ? 1u : 0u)) {
      auto victim = in_flight ? packets.begin() + 1 : packets.begin();
      queued_frames -= victim->frames;
      packets.erase(victim);
    }
  }
}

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

void Core::consider(const pa_sink_input_info* info) {
  if (!eligible(conn.pa, info, exclude_pid)) {
    drop_tap(info->index);
    return;
  }
  auto it = taps.find(info->index);
  if (it != taps.end() && it->second->sink == info->sink && !it->second->dead) return;
  drop_tap(info->index);  // moved to another sink, or its stream ended: attach afresh
  add_tap(info->index, info->sink);
}

void Core::query_sink_input(uint32_t idx) {
  pa_operation* op = conn.pa->pa_context_get_sink_input_info(
      conn.ctx, idx,
      [](pa_context*, const pa_sink_input_info* info, int eol, void* ud) {
        auto* core = static_cast<Core*>(ud);
        InLoop in;
        if (!eol && info) core->consider(info);
      },
      this);
  if (op) conn.pa->pa_operation_unref(op);
}

void on_context_event(pa_context*, pa_subscription_event_type_t t, uint32_t idx, void* ud) {
  auto* core = static_cast<Core*>(ud);
  InLoop in;
  auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      core->drop_tap(idx);
    } else {
      core->query_sink_input(idx);
    }
  } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
    core->sink_monitors.erase(idx);
  }
}

void on_context_state(pa_context* c, void* ud) {
  auto* core = static_cast<Core*>(ud);
  InLoop in;
  if (!PA_CONTEXT_IS_GOOD(core->conn.pa->pa_context_get_state(c))) core->failed.store(true);
}

bool format_supported(const WAVEFORMATEX* f) {
  return f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 16 && f->nChannels >= 1 && f->nChannels <= 2 &&
         f->nSamplesPerSec >= 1 && f->nSamplesPerSec <= PA_RATE_MAX && f->nBlockAlign == f->nChannels * 2 &&
         f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
}

HRESULT initialize_core(Core& core, DWORD share_mode, DWORD flags, REFERENCE_TIME duration, const WAVEFORMATEX* format) {
  constexpr DWORD first = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                          AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
  constexpr DWORD second = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM;
  if (!format) return E_POINTER;
  if (share_mode != AUDCLNT_SHAREMODE_SHARED || (flags != first && flags != second)) return E_INVALIDARG;
  if (!format_supported(format)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
  if (core.failed.load()) return AUDCLNT_E_DEVICE_INVALIDATED;
  const PulseApi* pa = core.conn.pa;
  core.lock();
  if (core.initialized) {
    core.unlock();
    return AUDCLNT_E_ALREADY_INITIALIZED;
  }
  core.initialized = true;
  core.sample_spec.format = PA_SAMPLE_S16LE;
  core.sample_spec.rate = format->nSamplesPerSec;
  core.sample_spec.channels = static_cast<uint8_t>(format->nChannels);
  {
    std::lock_guard<std::mutex> lock(core.mu);
    core.channels = format->nChannels;
    core.packet_frames = std::max<UINT32>(1, format->nSamplesPerSec / 100);
    double keep_sec = std::max(static_cast<double>(duration) / 1e7, 1.0);
    core.max_frames = std::max<size_t>(core.packet_frames, static_cast<size_t>(keep_sec * format->nSamplesPerSec));
  }
  pa->pa_context_set_state_callback(core.conn.ctx, on_context_state, &core);
  pa->pa_context_set_subscribe_callback(core.conn.ctx, on_context_event, &core);
  auto signal = [](pa_context*, int, void* ud) {
    auto* c = static_cast<Core*>(ud);
    InLoop in;
    c->conn.pa->pa_threaded_mainloop_signal(c->conn.ml, 0);
  };
  wait_operation(core.conn, pa->pa_context_subscribe(
                                core.conn.ctx,
                                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT),
                                signal, &core));
  wait_operation(core.conn, pa->pa_context_get_sink_info_list(
                                core.conn.ctx,
                                [](pa_context*, const pa_sink_info* info, int eol, void* ud) {
                                  auto* c = static_cast<Core*>(ud);
                                  InLoop in;
                                  if (eol || !info) {
                                    c->conn.pa->pa_threaded_mainloop_signal(c->conn.ml, 0);
                                    return;
                                  }
                                  c->sink_monitors[info->index] = info->monitor_source;
                                },
                                &core));
  wait_operation(core.conn, pa->pa_context_get_sink_input_info_list(
                                core.conn.ctx,
                                [](pa_context*, const pa_sink_input_info* info, int eol, void* ud) {
                                  auto* c = static_cast<Core*>(ud);
                                  InLoop in;
                                  if (eol || !info) {
                                    c->conn.pa->pa_threaded_mainloop_signal(c->conn.ml, 0);
                                    return;
                                  }
                                  c->consider(info);
                                },
                                &core));
  core.unlock();
  return S_OK;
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

// ---- the COM objects -------------------------------------------------------------------------

template <class Obj, class Iface>
Obj* self_of(Iface* iface) {
  return reinterpret_cast<Obj*>(iface);
}

// IUnknown's three calls for an object whose first member is its interface and which counts its
// own references in `refs`; it answers IUnknown and `Ids`. The last Release deletes the object,
// whose destructor gives back what it holds.
template <class Obj, class Iface, const GUID*... Ids>
struct ComUnknown {
  static HRESULT QV_COMCALL query(Iface* self, const GUID* riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid && (*riid == IID_IUnknown || ((*riid == *Ids) || ...))) {
      self_of<Obj>(self)->refs.fetch_add(1);
      *ppv = self;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG QV_COMCALL add_ref(Iface* self) { return self_of<Obj>(self)->refs.fetch_add(1) + 1; }
  static ULONG QV_COMCALL release(Iface* self) {
    auto* obj = self_of<Obj>(self);
    ULONG left = obj->refs.fetch_sub(1) - 1;
    if (left == 0) delete obj;
    return left;
  }
};

struct CaptureClientObj {
  IAudioCaptureClient iface;
  std::atomic<ULONG> refs{1};
  std::shared_ptr<Core> core;
};

struct AudioClientObj {
  IAudioClient iface;
  std::atomic<ULONG> refs{1};
  std::shared_ptr<Core> core;
};

using CaptureClientUnknown = ComUnknown<CaptureClientObj, IAudioCaptureClient, &IID_IAudioCaptureClient>;

HRESULT QV_COMCALL cc_get_buffer(IAudioCaptureClient* self, BYTE** data, UINT32* frames, DWORD* flags, UINT64* devpos,
                                 UINT64* qpcpos) {
  if (!data || !frames || !flags) return E_POINTER;
  Core& core = *self_of<CaptureClientObj>(self)->core;
  std::lock_guard<std::mutex> lock(core.mu);
  if (core.in_flight) return AUDCLNT_E_OUT_OF_ORDER;
  if (core.packets.empty()) {
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    return AUDCLNT_S_BUFFER_EMPTY;
  }
  Packet& p = core.packets.front();
  core.in_flight = true;
  *data = reinterpret_cast<BYTE*>(p.data.data());
  *frames = p.frames;
  *flags = p.silent ? AUDCLNT_BUFFERFLAGS_SILENT : 0;
  if (devpos) *devpos = p.position;
  if (qpcpos) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    *qpcpos = static_cast<UINT64>(ts.tv_sec) * 10000000u + static_cast<UINT64>(ts.tv_nsec) / 100u;
  }
  return S_OK;
}

HRESULT QV_COMCALL cc_release_buffer(IAudioCaptureClient* self, UINT32 frames) {
  Core& core = *self_of<CaptureClientObj>(self)->core;
  std::lock_guard<std::mutex> lock(core.mu);
  if (!core.in_flight) return AUDCLNT_E_OUT_OF_ORDER;
  if (frames != 0 && frames != core.packets.front().frames) return AUDCLNT_E_INVALID_SIZE;
  core.in_flight = false;
  if (frames != 0) {
    core.queued_frames -= core.packets.front().frames;
    core.packets.pop_front();
  }
  return S_OK;
}

HRESULT QV_COMCALL cc_next_packet_size(IAudioCaptureClient* self, UINT32* frames) {
  if (!frames) return E_POINTER;
  Core& core = *self_of<CaptureClientObj>(self)->core;
  std::lock_guard<std::mutex> lock(core.mu);
  *frames = core.packets.empty() ? 0 : core.packets.front().frames;
  if (*frames == 0 && core.failed.load()) return AUDCLNT_E_DEVICE_INVALIDATED;
  return S_OK;
}

constexpr IAudioCaptureClientVtbl kCaptureVtbl{CaptureClientUnknown::query,
                                               CaptureClientUnknown::add_ref,
                                               CaptureClientUnknown::release,
                                               cc_get_buffer,
                                               cc_release_buffer,
                                               cc_next_packet_size};

using AudioClientUnknown = ComUnknown<AudioClientObj, IAudioClient, &IID_IAudioClient>;

HRESULT QV_COMCALL ac_initialize(IAudioClient* self, DWORD share_mode, DWORD flags, REFERENCE_TIME duration,
                                 REFERENCE_TIME, const WAVEFORMATEX* format, const GUID*) {
  return initialize_core(*self_of<AudioClientObj>(self)->core, share_mode, flags, duration, format);
}
HRESULT QV_COMCALL ac_get_buffer_size(IAudioClient* self, UINT32* frames) {
  if (!frames) return E_POINTER;
  Core& core = *self_of<AudioClientObj>(self)->core;
  std::lock_guard<std::mutex> lock(core.mu);
  if (core.packet_frames == 0) return AUDCLNT_E_NOT_INITIALIZED;
  *frames = static_cast<UINT32>(core.max_frames);
  return S_OK;
}
HRESULT QV_COMCALL ac_get_latency(IAudioClient*, REFERENCE_TIME* latency) {
  if (!latency) return E_POINTER;
  *latency = 100000;  // one 10 ms packet
  return S_OK;
}
HRESULT QV_COMCALL ac_get_padding(IAudioClient* self, UINT32* frames) {
  if (!frames) return E_POINTER;
  Core& core = *self_of<AudioClientObj>(self)->core;
  std::lock_guard<std::mutex> lock(core.mu);
  if (core.packet_frames == 0) return AUDCLNT_E_NOT_INITIALIZED;
  *frames = static_cast<UINT32>(core.queued_frames);
  return S_OK;
}
HRESULT QV_COMCALL ac_is_format_supported(IAudioClient*, DWORD share_mode, const WAVEFORMATEX* format,
                                          WAVEFORMATEX** closest) {
  if (!format) return E_POINTER;
  if (closest) *closest = nullptr;
  if (share_mode != AUDCLNT_SHAREMODE_SHARED) return E_INVALIDARG;
  return format_supported(format) ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
}
HRESULT QV_COMCALL ac_get_mix_format(IAudioClient*, WAVEFORMATEX**) { return E_NOTIMPL; }
HRESULT QV_COMCALL ac_get_device_period(IAudioClient*, REFERENCE_TIME* def, REFERENCE_TIME* min) {
  if (def) *def = 100000;
  if (min) *min = 100000;
  return S_OK;
}
HRESULT QV_COMCALL ac_start(IAudioClient* self) { return set_running(*self_of<AudioClientObj>(self)->core, true); }
HRESULT QV_COMCALL ac_stop(IAudioClient* self) { return set_running(*self_of<AudioClientObj>(self)->core, false); }
HRESULT QV_COMCALL ac_reset(IAudioClient* self) {
  Core& core = *self_of<AudioClientObj>(self)->core;
  core.lock();
  bool running = core.running;
  bool initialized = core.initialized;
  core.unlock();
  if (!initialized) return AUDCLNT_E_NOT_INITIALIZED;
  if (running) return AUDCLNT_E_NOT_STOPPED;
  std::lock_guard<std::mutex> lock(core.mu);
  if (core.in_flight) return AUDCLNT_E_OUT_OF_ORDER;
  core.packets.clear();
  core.queued_frames = 0;
  for (auto& [idx, f] : core.fifos) f = Fifo{};
  return S_OK;
}
HRESULT QV_COMCALL ac_set_event_handle(IAudioClient*, HANDLE) { return E_NOTIMPL; }
HRESULT QV_COMCALL ac_get_service(IAudioClient* self, const GUID* riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* obj = self_of<AudioClientObj>(self);
  obj->core->lock();
  bool initialized = obj->core->initialized;
  obj->core->unlock();
  if (!initialized) return AUDCLNT_E_NOT_INITIALIZED;
  if (!riid || !(*riid == IID_IAudioCaptureClient)) return E_NOINTERFACE;
  auto* cc = new CaptureClientObj;
  cc->iface.lpVtbl = &kCaptureVtbl;
  cc->core = obj->core;
  *ppv = &cc->iface;
  return S_OK;
}

constexpr IAudioClientVtbl kAudioClientVtbl{AudioClientUnknown::query,
                                            AudioClientUnknown::add_ref,
                                            AudioClientUnknown::release,
                                            ac_initialize,
                                            ac_get_buffer_size,
                                            ac_get_latency,
                                            ac_get_padding,
                                            ac_is_format_supported,
                                            ac_get_mix_format,
                                            ac_get_device_period,
                                            ac_start,
                                            ac_stop,
                                            ac_reset,
                                            ac_set_event_handle,
                                            ac_get_service};

// The activation's operation: its result is set once, before the completion is called.
struct OperationObj {
  IActivateAudioInterfaceAsyncOperation iface;
  std::atomic<ULONG> refs{1};
  std::atomic<bool> done{false};
  HRESULT hr = E_FAIL;
  IUnknown* client = nullptr;  // one reference, given back when the operation goes

  ~OperationObj() {
    if (client) client->lpVtbl->Release(client);
  }
};

using OperationUnknown = ComUnknown<OperationObj, IActivateAudioInterfaceAsyncOperation,
                                    &IID_IActivateAudioInterfaceAsyncOperation, &IID_IAgileObject>;

HRESULT QV_COMCALL op_get_result(IActivateAudioInterfaceAsyncOperation* self, HRESULT* result, IUnknown** iface) {
  if (!result || !iface) return E_POINTER;
  auto* obj = self_of<OperationObj>(self);
  if (!obj->done.load(std::memory_order_acquire)) return hresult(0x8000000E);  // E_ILLEGAL_METHOD_CALL
  *result = obj->hr;
  *iface = obj->client;
  if (obj->client) obj->client->lpVtbl->AddRef(obj->client);
  return S_OK;
}

constexpr IActivateAudioInterfaceAsyncOperationVtbl kOperationVtbl{OperationUnknown::query, OperationUnknown::add_ref,
                                                                   OperationUnknown::release, op_get_result};

// ---- the facility ----------------------------------------------------------------------------

thread_local int t_com_count = 0;
thread_local DWORD t_com_mode = 0;

class PulseProcessLoopback : public ProcessLoopback {
 public:
  explicit PulseProcessLoopback(PulseLoopbackOptions options) : options_(std::move(options)) {}

  bool IsProcessLoopbackSupported() override {
    Connection c;
    if (!connect_pulse(pulse_api(), options_.server, options_.support_timeout_sec, c)) return false;
    destroy_connection(c);
    return true;
  }

  HMODULE LoadLibraryW(LPCWSTR name) override {
    HMODULE h = stand_in_module(name);
    if (h && h == stand_in_module(u"mmdevapi") && !pulse_api()) h = nullptr;
    if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
    return h;
  }

  HRESULT CoInitializeEx(void*, DWORD coinit) override {
    if (coinit != COINIT_MULTITHREADED && coinit != COINIT_APARTMENTTHREADED) return E_INVALIDARG;
    if (t_com_count > 0 && t_com_mode != coinit) return RPC_E_CHANGED_MODE;
    t_com_mode = coinit;
    return t_com_count++ == 0 ? S_OK : S_FALSE;
  }

  void CoUninitialize() override {
    if (t_com_count > 0) --t_com_count;
  }

  HRESULT ActivateAudioInterfaceAsync(LPCWSTR path, const GUID* riid, const PROPVARIANT_BLOB* params,
                                      IActivateAudioInterfaceCompletionHandler* handler,
                                      IActivateAudioInterfaceAsyncOperation** operation) override {
    if (operation) *operation = nullptr;
    if (!path || std::u16string_view(path) != VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK) return E_INVALIDARG;
    if (!riid || !(*riid == IID_IAudioClient)) return E_INVALIDARG;
    if (!params || params->vt != VT_BLOB || params->blob.cbSize != sizeof(AUDIOCLIENT_ACTIVATION_PARAMS) ||
        !params->blob.pBlobData)
      return E_INVALIDARG;
    AUDIOCLIENT_ACTIVATION_PARAMS ap;
    std::memcpy(&ap, params->blob.pBlobData, sizeof ap);
    if (ap.ActivationType != AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK ||
        ap.ProcessLoopbackParams.ProcessLoopbackMode != PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE)
      return E_INVALIDARG;
    if (!handler || !operation) return E_POINTER;
    // The completion comes on our own thread, so the handler must say it may be called anywhere.
    void* agile = nullptr;
    if (handler->lpVtbl->QueryInterface(handler, &IID_IAgileObject, &agile) != S_OK || !agile) return E_INVALIDARG;
    handler->lpVtbl->Release(handler);
    handler->lpVtbl->AddRef(handler);

    auto* op = new OperationObj;
    op->iface.lpVtbl = &kOperationVtbl;
    op->refs.store(2);  // the caller's and the activation thread's
    *operation = &op->iface;
    DWORD exclude = ap.ProcessLoopbackParams.TargetProcessId;
    PulseLoopbackOptions options = options_;
    qv::spawn_daemon("qv-loopback-activate", [op, handler, exclude, options] {
      Connection c;
      if (connect_pulse(pulse_api(), options.server, options.connect_timeout_sec, c)) {
        auto* client = new AudioClientObj;
        client->iface.lpVtbl = &kAudioClientVtbl;
        client->core = make_core(c, exclude);
        op->client = reinterpret_cast<IUnknown*>(&client->iface);
        op->hr = S_OK;
      } else {
        op->hr = AUDCLNT_E_SERVICE_NOT_RUNNING;
      }
      op->done.store(true, std::memory_order_release);
      handler->lpVtbl->ActivateCompleted(handler, &op->iface);
      handler->lpVtbl->Release(handler);
      OperationUnknown::release(&op->iface);
    });
    return S_OK;
  }

 private:
  PulseLoopbackOptions options_;
};

// ---- the exports ------------------------------------------------------------------------------

HRESULT QV_COMCALL export_co_initialize_ex(void* reserved, DWORD coinit) {
  return current_impl<ProcessLoopback>().CoInitializeEx(reserved, coinit);
}
void QV_COMCALL export_co_uninitialize() { current_impl<ProcessLoopback>().CoUninitialize(); }
HRESULT QV_COMCALL export_activate(LPCWSTR path, const GUID* riid, const PROPVARIANT_BLOB* params,
                                   IActivateAudioInterfaceCompletionHandler* handler,
                                   IActivateAudioInterfaceAsyncOperation** operation) {
  return current_impl<ProcessLoopback>().ActivateAudioInterfaceAsync(path, riid, params, handler, operation);
}

char g_ole32_token;
char g_mmdevapi_token;

std::string lower_ascii(LPCWSTR name) {
  std::string out;
  for (const WCHAR* p = name; *p; ++p) out += *p < 128 ? static_cast<char>(std::tolower(static_cast<int>(*p))) : '?';
  return out;
}

}  // namespace

HMODULE ProcessLoopback::stand_in_module(LPCWSTR name) {
  if (!name) return nullptr;
  std::string n = lower_ascii(name);
  if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dll") == 0) n.resize(n.size() - 4);
  if (n == "ole32") return &g_ole32_token;
  if (n == "mmdevapi") return &g_mmdevapi_token;
  return nullptr;
}

FARPROC ProcessLoopback::stand_in_export(HMODULE module, LPCSTR name) {
  FARPROC f = nullptr;
  std::string_view n = name ? name : "";
  if (module == &g_ole32_token && n == "CoInitializeEx") f = reinterpret_cast<FARPROC>(&export_co_initialize_ex);
  if (module == &g_ole32_token && n == "CoUninitialize") f = reinterpret_cast<FARPROC>(&export_co_uninitialize);
  if (module == &g_mmdevapi_token && n == "ActivateAudioInterfaceAsync") f = reinterpret_cast<FARPROC>(&export_activate);
  if (!f) SetLastError(ERROR_PROC_NOT_FOUND);
  return f;
}

template <>
std::atomic<ProcessLoopback*>& override_slot<ProcessLoopback>() {
  static std::atomic<ProcessLoopback*> slot{nullptr};
  return slot;
}

template <>
ProcessLoopback& default_impl<ProcessLoopback>() {
  static ProcessLoopback* impl = make_pulse_process_loopback({}).release();  // never destroyed
  return *impl;
}

bool IsProcessLoopbackSupported() {
  try {
    return current_impl<ProcessLoopback>().IsProcessLoopbackSupported();
  } catch (...) {
    return false;
  }
}
HMODULE LoadLibraryW(LPCWSTR name) { return current_impl<ProcessLoopback>().LoadLibraryW(name); }
FARPROC GetProcAddress(HMODULE module, LPCSTR name) { return current_impl<ProcessLoopback>().GetProcAddress(module, name); }

std::unique_ptr<ProcessLoopback> make_pulse_process_loopback(PulseLoopbackOptions options) {
  return std::make_unique<PulseProcessLoopback>(std::move(options));
}

int live_pulse_audio_clients() { return g_live_clients.load(); }

}  // namespace qv::win
