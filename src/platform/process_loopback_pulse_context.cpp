// Connecting to the sound server and following it: libpulse opened by name, the mainloop lock,
// the connection, which applications are heard, and the subscription that keeps one tap per
// eligible sink input.
#include <dlfcn.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "common/thread_check.h"
#include "platform/process_loopback_pulse.h"

namespace qv::win::pulse_loopback {

// Opened once and never closed: daemon threads may run its mainloops until the process ends.
const PulseApi* pulse_api() {
  // The static initializer runs once even if several threads arrive together. A failure is
  // remembered as well: after a null result the library is not tried again in this process.
  static const PulseApi* api = []() -> const PulseApi* {
    void* lib = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto* a = new PulseApi;
    bool ok = true;
#define QV_PA_RESOLVE(name)                                                  \
  a->name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));          \
  ok = ok && a->name != nullptr;
    // One missing function rejects the whole library. A non-null PulseApi therefore has every
    // pointer set, and callers test only the table itself.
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
  // The real lock comes first and the announcement second; unlocking goes the other way round.
  // Both announcements thus fall inside the time the lock is really held.
  pa->pa_threaded_mainloop_lock(ml);
  loop_acquired();
}
void loop_unlock(const PulseApi* pa, pa_threaded_mainloop* ml) {
  loop_releasing();
  pa->pa_threaded_mainloop_unlock(ml);
}
// The wait gives up the mainloop lock while it sleeps, so callbacks and other threads may change
// anything the lock guards. Callers must read their condition again afterwards.
void loop_wait(const PulseApi* pa, pa_threaded_mainloop* ml) {
  loop_releasing();
  pa->pa_threaded_mainloop_wait(ml);
  loop_acquired();
}

// ---- one connected context on its own threaded mainloop ------------------------------------

namespace {
struct ConnectWait {
  const PulseApi* pa;
  pa_threaded_mainloop* ml;
  bool timed_out = false;
};
}  // namespace

// Must not run on the mainloop's own thread, since it stops and joins that thread. Clearing `ml`
// at the end makes a second call on the same Connection do nothing.
void destroy_connection(Connection& c) {
  if (!c.ml) return;
  loop_lock(c.pa, c.ml);
  if (c.ctx) {
    // The callbacks are removed before the disconnect, which itself changes the context's state
    // and would otherwise call back with a pointer that may no longer be valid.
    c.pa->pa_context_set_state_callback(c.ctx, nullptr, nullptr);
    c.pa->pa_context_set_subscribe_callback(c.ctx, nullptr, nullptr);
    c.pa->pa_context_disconnect(c.ctx);
  }
  loop_unlock(c.pa, c.ml);
  // The loop is stopped with its lock released, because its thread needs the lock to finish. After
  // that no callback can run, so the context can be dropped without locking, and it goes before
  // the loop it was built on.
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
    // The loop thread is not running here, so both can be freed without the lock.
    if (c.ctx) pa->pa_context_unref(c.ctx);
    pa->pa_threaded_mainloop_free(c.ml);
    return false;
  }
  // Lives on this stack frame while callbacks hold its address. The timer is freed and the state
  // callback cleared under the lock before the function leaves, so neither can reach it later.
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
  // An empty server name becomes null, which lets libpulse choose its default server. The flag
  // keeps it from starting a server when none is running.
  if (pa->pa_context_connect(c.ctx, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    // A NaN or infinite timeout becomes one hour and a negative one becomes 0, which keeps the
    // conversion to microseconds in range. For example, 2.5 gives 2500000.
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
      // The state is read before the timeout flag, so a context that became ready just as the
      // timer fired still counts as connected. Each intermediate state also wakes the wait and
      // simply goes round again.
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

namespace {

// The parent of `pid` from /proc/PID/stat (the field after the command's closing parenthesis).
long parent_of(long pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return -1;
  // The command may itself contain spaces and parentheses, so the last ')' is the one that counts.
  // From "42 (a) b) S 7" the rest is " S 7", giving state S and parent 7.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long ppid = -1;
  rest >> state >> ppid;
  return rest ? ppid : -1;
}

// The root itself belongs to its tree. With root 100 and the chain 300, 200, 100 the third
// comparison matches. The walk ends at process 1, at a process whose parent cannot be read (-1),
// or after 65 comparisons, so it cannot run forever.
bool in_process_tree(long pid, DWORD root) {
  if (root == 0 || pid <= 0) return false;
  long cur = pid;
  for (int hop = 0; hop <= 64 && cur > 0; ++hop) {
    // Tested before the stop at process 1, so a root of 1 can still match.
    if (cur == static_cast<long>(root)) return true;
    if (cur == 1) return false;
    cur = parent_of(cur);
  }
  return false;
}

// An input is left out only when its process is known and lies in the excluded tree. A missing id,
// or one that is not a positive whole number such as "12x", leaves the input heard.
bool eligible(const PulseApi* pa, const pa_sink_input_info* info, DWORD exclude_pid) {
  const char* text = info->proplist ? pa->pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!text || !*text) return true;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  if (*end != '\0' || pid <= 0) return true;
  return !in_process_tree(pid, exclude_pid);
}

}  // namespace

// ---- the subscription: sinks and sink inputs as they come and go ----------------------------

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

// Asks for the details and returns at once. It runs inside an event callback on the mainloop
// thread, where waiting for the reply would block the thread that has to deliver it.
void Core::query_sink_input(uint32_t idx) {
  pa_operation* op = conn.pa->pa_context_get_sink_input_info(
      conn.ctx, idx,
      [](pa_context*, const pa_sink_input_info* info, int eol, void* ud) {
        auto* core = static_cast<Core*>(ud);
        InLoop in;
        // An input that vanished before the reply arrives without info, and nothing is done for
        // it.
        if (!eol && info) core->consider(info);
      },
      this);
  // This drops only our reference; the request goes on and its callback still comes.
  if (op) conn.pa->pa_operation_unref(op);
}

namespace {

void on_context_event(pa_context*, pa_subscription_event_type_t t, uint32_t idx, void* ud) {
  auto* core = static_cast<Core*>(ud);
  InLoop in;
  auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      core->drop_tap(idx);
    } else {
      // New and changed inputs take the same path, since consider works out whether a tap must be
      // added, kept or replaced.
      core->query_sink_input(idx);
    }
  } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
    // Forgets the monitor source so that a later sink given the same index cannot be matched with
    // the old one.
    core->sink_monitors.erase(idx);
  }
}

void on_context_state(pa_context* c, void* ud) {
  auto* core = static_cast<Core*>(ud);
  InLoop in;
  // `failed` is atomic because the capture calls read it without the mainloop lock. This callback
  // only ever sets it.
  if (!PA_CONTEXT_IS_GOOD(core->conn.pa->pa_context_get_state(c))) core->failed.store(true);
}

}  // namespace

bool format_supported(const WAVEFORMATEX* f) {
  // The derived fields must agree with the others: 48000 Hz stereo needs a block of 2 * 2 = 4
  // bytes and 48000 * 4 = 192000 bytes a second. `f` must not be null; both callers check that
  // first.
  return f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 16 && f->nChannels >= 1 && f->nChannels <= 2 &&
         f->nSamplesPerSec >= 1 && f->nSamplesPerSec <= PA_RATE_MAX && f->nBlockAlign == f->nChannels * 2 &&
         f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
}

HRESULT initialize_core(Core& core, DWORD share_mode, DWORD flags, REFERENCE_TIME duration, const WAVEFORMATEX* format) {
  constexpr DWORD first = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                          AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
  constexpr DWORD second = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM;
  if (!format) return E_POINTER;
  // The flags must equal one of the two sets exactly, so a missing flag or an additional one is
  // refused.
  if (share_mode != AUDCLNT_SHAREMODE_SHARED || (flags != first && flags != second)) return E_INVALIDARG;
  if (!format_supported(format)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
  if (core.failed.load()) return AUDCLNT_E_DEVICE_INVALIDATED;
  const PulseApi* pa = core.conn.pa;
  core.lock();
  if (core.initialized) {
    core.unlock();
    return AUDCLNT_E_ALREADY_INITIALIZED;
  }
  // Set before the waits below, which release the mainloop lock. A second call that gets in
  // meanwhile then sees it and is refused instead of setting up twice.
  core.initialized = true;
  core.sample_spec.format = PA_SAMPLE_S16LE;
  core.sample_spec.rate = format->nSamplesPerSec;
  core.sample_spec.channels = static_cast<uint8_t>(format->nChannels);
  {
    std::lock_guard<std::mutex> lock(core.mu);
    core.channels = format->nChannels;
    // A packet is a hundredth of a second: 44100 Hz gives 441 frames. Rates below 100 would give
    // 0, which the other calls read as not initialized, so the minimum is 1.
    core.packet_frames = std::max<UINT32>(1, format->nSamplesPerSec / 100);
    // The duration is in units of 100 ns and at least one second is kept. At 48000 Hz a request of
    // 2000000 (0.2 s) gives 48000 frames, and 30000000 (3 s) gives 144000.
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
  // Subscribing comes before the lists are read, so an input that appears in between is still
  // announced. It may then be seen twice, which consider allows.
  wait_operation(core.conn, pa->pa_context_subscribe(
                                core.conn.ctx,
                                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT),
                                signal, &core));
  // The sinks are read before the inputs, so their monitor sources are already known when the
  // inputs below are considered.
  wait_operation(core.conn, pa->pa_context_get_sink_info_list(
                                core.conn.ctx,
                                [](pa_context*, const pa_sink_info* info, int eol, void* ud) {
                                  auto* c = static_cast<Core*>(ud);
                                  InLoop in;
                                  // The callback runs once per sink and a last time without one,
                                  // at the end of the list or on an error. Only that last call
                                  // wakes the waiting thread.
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

}  // namespace qv::win::pulse_loopback
