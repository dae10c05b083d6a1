// The whole client's latencies and footprint as a player meets them: the real entry, window,
// page, hotkeys, audio and overlay on the test services, only the product's server faked (the
// e2e harness). Observers on the seams the client already has note the moments; every figure is
// 30 rounds, p50 and p99. Needs the services scripts/bench starts.
#include <gtest/gtest.h>
// After gtest: Xlib's macros break gtest.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "bench/e2e/process_stats.h"
#include "bench/e2e/timing_observers.h"
#include "common/daemon.h"
#include "e2e/e2e_client.h"
#include "main_shell/launch.h"
#include "main_shell/overlay_host_worker.h"
#include "sound_core/hotkeys.h"
#include "sound_core/tts_mp3_fixture.h"
#include "support/child_process.h"
#include "support/fake_bridge_ports.h"
#include "support/pulse_recorder.h"
#include "support/services.h"

namespace {

using namespace qv::bench_e2e;
using qv::test::BridgeTestPeer;
using qv::test::e2e::E2EClient;
using qv::test::e2e::eventually;
using json = nlohmann::ordered_json;

constexpr int kRounds = 30;
E2EClient* g_client = nullptr;
std::atomic<int> g_reply_no{0};
std::atomic<bool> g_teammates{false};  // the fake answers as for teammates' speech
std::atomic<int> g_wrong_thread{0};    // callbacks that did not start on the dispatcher

double ms(double from, double to) { return (to - from) * 1000.0; }

void report(benchmark::State& state, const std::string& name, const std::vector<double>& v) {
  state.counters[name + "_p50_ms"] = percentile(v, 0.5);
  state.counters[name + "_p99_ms"] = percentile(v, 0.99);
}

std::optional<int> cable_index() { return E2EClient::device_index("qv_cable", true); }

qv::main_shell::DesktopWebViewBridge& bridge() { return g_client->bridge(); }

void report_segment(benchmark::State& state, const std::string& name, const std::vector<double>& v) {
  state.counters[name + "_p50_ms"] = percentile(v, 0.5);
  state.counters[name + "_max_ms"] = percentile(v, 1.0);
}

// The bridge's hotkey actions again, each noting "cb:<name>" as it starts (and on which thread).
void wrap_hotkey_callbacks() {
  auto& b = bridge();
  std::map<std::string, std::function<void()>> wrapped;
  for (auto& [name, fn] : b._hotkey_callbacks()) {
    wrapped[name] = [tag = "cb:" + name, fn = fn] {
      marks().mark(tag);
      if (qv::current_daemon_name() != "qv-hotkey-dispatch") ++g_wrong_thread;
      fn();
    };
  }
  const auto cfg = BridgeTestPeer::config_data(b).get();
  if (!BridgeTestPeer::audio_engine(b)->register_dynamic_hotkeys(qv::sound_core::hotkey_bindings_from_settings(*cfg),
                                                                 wrapped)) {
    throw std::runtime_error("the hotkeys did not register again");
  }
}

double qa_ts(const std::string& event, size_t nth) {
  const auto ev = g_client->qa_events(event);
  return nth < ev.size() ? ev[nth].value("ts_epoch", 0.0) : 0.0;
}

// --- footprint ----------------------------------------------------------------------------------

long webkit_pss_kib() {
  long sum = 0;
  for (pid_t p : webkit_processes()) sum += pss_kib(p);
  return sum;
}

double webkit_cpu_seconds() {
  double sum = 0;
  for (pid_t p : webkit_processes()) sum += cpu_seconds(p);
  return sum;
}

// The fake server answers on its own threads in this process, and the benchmarks drive the client
// from the harness's thread; the heaps (malloc arenas) those threads allocate from are noted as
// they run, so their memory can be told apart from the client's. The fake's request log keeps no
// bodies (see main).
std::mutex g_heaps_mutex;
std::vector<uintptr_t> g_fake_heaps, g_harness_heaps;

void note_heap(std::vector<uintptr_t>* into) {
  const uintptr_t at = this_thread_arena_heap();
  if (at == 0) return;
  std::lock_guard<std::mutex> lock(g_heaps_mutex);
  into->push_back(at);
}

std::set<uintptr_t> heaps_of(const std::vector<uintptr_t>& which) {
  std::lock_guard<std::mutex> lock(g_heaps_mutex);
  return {which.begin(), which.end()};
}

// The web view processes' own memory by process name (WebKitWebProces, WebKitNetworkPr).
using WebKitPrivate = std::map<std::string, PrivateMemory>;

WebKitPrivate webkit_private() {
  WebKitPrivate out;
  for (pid_t p : webkit_processes()) out[process_name(p)] += private_memory(p);
  return out;
}

long own_kib(const WebKitPrivate& w) {
  long sum = 0;
  for (const auto& [name, m] : w) sum += m.own();
  return sum;
}

struct Footprint {
  long pss_kib = 0;
  std::map<uintptr_t, long> anon;  // anonymous mappings' Pss by start
  long webkit_kib = 0;
  std::map<std::string, long> files;  // the other mappings' Pss by path
  WebKitPrivate webkit;
  static Footprint now() {
    return {qv::bench_e2e::pss_kib(::getpid()), anon_pss_by_mapping(::getpid()), webkit_pss_kib(),
            file_pss_by_path(::getpid()), webkit_private()};
  }
  long anon_kib() const {
    long sum = 0;
    for (const auto& [start, kib] : anon) sum += kib;
    return sum;
  }
  long kib_in(const std::set<uintptr_t>& heaps) const { return pss_within_heaps(anon, heaps); }
};

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// The web view processes' own memory after every 10th utterance round, to tell a steady rise
// from one that levels off.
std::vector<std::pair<int, long>> g_webkit_trail;
int g_rounds_done = 0;

void round_done() {
  if (++g_rounds_done % 10 == 0) g_webkit_trail.emplace_back(g_rounds_done, own_kib(webkit_private()));
}

// Teammates' rounds; QV_E2E_TEAM_ROUNDS asks for more, to see where the web view's memory levels off.
int team_rounds() {
  const char* v = std::getenv("QV_E2E_TEAM_ROUNDS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : kRounds;
}

// `to - from` by process and kind of mapping, in MiB.
std::string webkit_breakdown(const WebKitPrivate& from, const WebKitPrivate& to) {
  std::string out;
  for (const auto& [name, m] : to) {
    const auto was = from.find(name);
    const PrivateMemory d = was == from.end() ? m : m - was->second;
    char line[200];
    std::snprintf(line, sizeof line,
                  "%s%s: malloc %+.1f, other anon %+.1f, jit %+.1f, shmem %+.1f, file dirty %+.1f, file clean %+.1f",
                  out.empty() ? "" : "; ", name.c_str(), mib(d.malloc_heaps), mib(d.other_anon), mib(d.jit),
                  mib(d.shmem), mib(d.file_dirty), mib(d.file_clean));
    out += line;
  }
  return out;
}

// After the first kWarmUtterances takes (first-use set-up: decoders, devices, page rendering).
constexpr int kWarmUtterances = 10;
Footprint g_idle, g_warm;
size_t g_warm_utterances = 0;
std::map<std::string, int> g_idle_threads, g_warm_threads;

// Threads by name that `now` has more (+) or fewer (-) of than `then`.
struct ThreadDiff {
  int extra = 0, gone = 0;
  std::string text;
};
ThreadDiff thread_diff(const std::map<std::string, int>& then, const std::map<std::string, int>& now) {
  ThreadDiff d;
  // Names `a` has more of than `b`, counted into `count` and listed with `sign`.
  const auto more = [&d](const std::map<std::string, int>& a, const std::map<std::string, int>& b, const char* sign,
                         int& count) {
    for (const auto& [n, k] : a) {
      const auto it = b.find(n);
      const int other = it == b.end() ? 0 : it->second;
      if (k <= other) continue;
      count += k - other;
      d.text += std::string(" ") + sign + n + "x" + std::to_string(k - other);
    }
  };
  more(now, then, "+", d.extra);
  more(then, now, "-", d.gone);
  return d;
}

void BM_IdleFootprint(benchmark::State& state) {
  note_heap(&g_harness_heaps);
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(30));
  g_idle = Footprint::now();
  g_idle_threads = thread_names();
  state.counters["client_pss_MiB"] = mib(g_idle.pss_kib);
  state.counters["webkit_pss_MiB"] = mib(g_idle.webkit_kib);
  state.counters["webkit_private_MiB"] = mib(own_kib(g_idle.webkit));
  for (const auto& [name, m] : g_idle.webkit) state.counters[name + "_private_MiB"] = mib(m.own());
  state.counters["webkit_processes"] = static_cast<double>(webkit_processes().size());
  int threads = 0;
  for (const auto& [n, c] : g_idle_threads) threads += c;
  state.counters["threads"] = threads;
}

// --- hook -> callback ---------------------------------------------------------------------------

void BM_HookToCallback(benchmark::State& state) {
  std::vector<double> key_to_hook, hook_to_cb, hook_to_cb_down, hook_to_cb_up;
  int missed = 0;
  g_client->focus_game();
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      for (const bool down : {true, false}) {
        const std::string cb = down ? "cb:on_ptt_down" : "cb:on_ptt_up";
        const std::string hook = down ? "hook_down:m" : "hook_up:m";
        const size_t before = marks().count(cb);
        const double t0 = wall_now();
        g_client->keys().key(XK_m, down);
        if (!eventually([&] { return marks().count(cb) > before; }, 3)) {
          ++missed;
          continue;
        }
        const auto th = marks().first_after(hook, t0);
        const auto tc = marks().first_after(cb, t0);
        if (th && tc) {
          key_to_hook.push_back(ms(t0, *th));
          hook_to_cb.push_back(ms(*th, *tc));
          (down ? hook_to_cb_down : hook_to_cb_up).push_back(ms(*th, *tc));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(down ? 400 : 300));
      }
    }
  }
  report(state, "hook_to_callback", hook_to_cb);
  report(state, "key_to_hook", key_to_hook);
  report(state, "press_hook_to_callback", hook_to_cb_down);
  report(state, "release_hook_to_callback", hook_to_cb_up);
  state.counters["missed"] = missed;
  state.counters["off_dispatcher"] = g_wrong_thread.load();
}

// --- overlay command -> panel -------------------------------------------------------------------

void BM_OverlayPushToPanel(benchmark::State& state) {
  auto worker = std::dynamic_pointer_cast<qv::main_shell::OverlayHostWorker>(BridgeTestPeer::overlay_host(bridge()));
  if (!worker) {
    state.SkipWithError("no overlay host thread");
    return;
  }
  worker->ensure_started();
  std::vector<double> lat;
  std::mt19937 rng(7);
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      const std::string line = "overlay line " + std::to_string(i) + " rotate A";
      auto seen = std::make_shared<std::promise<double>>();
      auto answer = seen->get_future();
      // Reads the panel on the overlay thread, again on each later tick until the line is there.
      auto probe = std::make_shared<std::function<void()>>();
      std::weak_ptr<std::function<void()>> weak = probe;
      *probe = [line, seen, weak, worker] {
        if (qv::test::OverlayProbe::panel_text_here().find(line) != std::string::npos) {
          seen->set_value(wall_now());
        } else if (auto again = weak.lock()) {
          worker->_call(*again);
        }
      };
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(5000, 45000)(rng)));
      const double t0 = wall_now();
      worker->push_translation("SEN", "orijinal " + std::to_string(i), line,
                               BridgeTestPeer::config_data(bridge()).get());
      worker->_call(*probe);
      if (answer.wait_for(std::chrono::seconds(3)) == std::future_status::ready) lat.push_back(ms(t0, answer.get()));
      probe.reset();
    }
  }
  report(state, "push_to_panel", lat);
  state.counters["seen"] = static_cast<double>(lat.size());
}

// --- own speech: "M" up -> request; speech -> cable --------------------------------------------

// First 5 ms window from `from_sample` on whose RMS stands above `floor`.
std::optional<size_t> onset(const std::vector<int16_t>& s, size_t from_sample, unsigned rate, double floor) {
  const size_t w = rate / 200;
  for (size_t i = from_sample; i + w <= s.size(); i += w) {
    double e = 0;
    for (size_t k = i; k < i + w; ++k) e += static_cast<double>(s[k]) * s[k];
    if (std::sqrt(e / static_cast<double>(w)) > floor) return i;
  }
  return std::nullopt;
}

void BM_EndOfUtteranceToRequest(benchmark::State& state) {
  note_heap(&g_harness_heaps);
  E2EClient& c = *g_client;
  const auto cable = cable_index();
  const std::string first_write = "first_write:" + std::to_string(cable.value_or(-1));
  const std::string wav = c.speech_wav("tr", "Şimdi B bölgesine girin, hemen.");
  std::vector<double> total, to_received, hook, stop, wav_filter, queue, send, upload, take_sec, tts_to_device,
      write_to_tone;
  std::vector<double> write_times;
  int missed = 0;
  g_teammates = false;
  c.focus_game();
  qv::test::PulseMonitorRecorder cable_rec("qv_cable.monitor");
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      const size_t sent = marks().count("fake:translate");
      const size_t writes = marks().count(first_write);
      const size_t utts = c.qa_events("mic_utterance").size();
      c.keys().key(XK_m, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      E2EClient::play_into_mic(wav);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const double t_up = wall_now();
      c.keys().key(XK_m, false);
      if (!eventually([&] { return marks().count("fake:translate") > sent; }, 15)) {
        ++missed;
        continue;
      }
      const auto t_hook = marks().first_after("hook_up:m", t_up);
      const auto t_closed = marks().first_after("mic_closed", t_up);
      const auto t_send = marks().first_after("send:translate", t_up);
      const auto t_fake = marks().first_after("fake:translate", t_up);
      const auto t_in = marks().first_after("fake_in:translate", t_up);
      const double t_utt = qa_ts("mic_utterance", utts);
      if (t_hook && t_closed && t_send && t_fake && t_in && t_utt > 0) {
        total.push_back(ms(t_up, *t_fake));
        to_received.push_back(ms(t_up, *t_in));
        hook.push_back(ms(t_up, *t_hook));
        stop.push_back(ms(*t_hook, *t_closed));
        wav_filter.push_back(ms(*t_closed, t_utt));
        queue.push_back(ms(t_utt, *t_send));
        send.push_back(ms(*t_send, *t_fake));
        upload.push_back(ms(*t_send, *t_in));
        take_sec.push_back(c.qa_events("mic_utterance").at(utts)["data"].value("dur_sec", 0.0) * 1000.0);
      }
      // The spoken line: the fake's answer -> the cable stream's first frames.
      if (eventually([&] { return marks().count(first_write) > writes; }, 10)) {
        const auto t_tts = marks().first_after("fake:tts", *t_fake);
        const auto t_w = marks().first_after(first_write, *t_fake);
        if (t_tts && t_w) {
          tts_to_device.push_back(ms(*t_tts, *t_w));
          write_times.push_back(*t_w);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));  // the 1.2 s line plays out
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      round_done();
      if (i + 1 == kWarmUtterances) {
        g_warm = Footprint::now();
        g_warm_threads = thread_names();
        g_warm_utterances = c.qa_events("mic_utterance").size();
      }
    }
  }
  const double rec_end = wall_now();
  const auto heard = cable_rec.stop();
  // The line's onset on the cable's monitor after each first write. The recording's last sample
  // is taken as the moment it stopped (its 20 ms pieces bound the error); the onset is searched
  // from 300 ms before the write, in the silence between lines.
  const double rate = cable_rec.sample_rate();
  const double rec_start = rec_end - static_cast<double>(heard.size()) / rate;
  for (double w : write_times) {
    const double from_t = std::max(rec_start, w - 0.3);
    const auto from = static_cast<size_t>((from_t - rec_start) * rate);
    if (auto on = onset(heard, from, cable_rec.sample_rate(), 1000.0)) {
      write_to_tone.push_back(ms(w, rec_start + static_cast<double>(*on) / rate));
    }
  }
  report(state, "up_to_request", total);
  // The request's whole body at the fake, before the fake reads or parses it.
  report(state, "up_to_received", to_received);
  report_segment(state, "seg_hook", hook);
  report_segment(state, "seg_stop", stop);
  report_segment(state, "seg_wav_filter", wav_filter);
  report_segment(state, "seg_queue", queue);
  report_segment(state, "seg_send", send);
  report_segment(state, "seg_upload", upload);
  state.counters["take_p50_ms"] = percentile(take_sec, 0.5);
  report(state, "tts_to_device", tts_to_device);
  report(state, "write_to_tone", write_to_tone);
  state.counters["missed"] = missed;
}

// --- teammates: the loopback's closing chunk -> request -----------------------------------------

void BM_LoopbackChunkToRequest(benchmark::State& state) {
  note_heap(&g_harness_heaps);
  E2EClient& c = *g_client;
  const std::string wav = c.speech_wav("en", "Enemy team is pushing B site right now, rotate.");
  std::vector<double> total, detect, handler_to_send, send, to_received, upload, fake_own;
  int missed = 0;
  g_teammates = true;
  g_client->set_running(true);
  if (!eventually([&] { return BridgeTestPeer::audio_engine(bridge())->loopback_running(); }, 5)) {
    state.SkipWithError("team listening did not start");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int rounds = team_rounds();
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) {
      const size_t sent = marks().count("fake:translate");
      const size_t utts = c.qa_events("loopback_utterance").size();
      const double t0 = wall_now();
      qv::test::run_program({"paplay", "--device=qv_game", "--latency-msec=20", wav});
      if (!eventually([&] { return marks().count("fake:translate") > sent; }, 10)) {
        ++missed;
        continue;
      }
      const double t_utt = qa_ts("loopback_utterance", utts);
      const auto t_chunk = marks().last_before("loop_chunk", t_utt);
      const auto t_send = marks().first_after("send:translate", t0);
      const auto t_fake = marks().first_after("fake:translate", t0);
      const auto t_in = marks().first_after("fake_in:translate", t0);
      if (t_utt > 0 && t_chunk && t_send && t_fake && t_in) {
        total.push_back(ms(*t_chunk, *t_fake));
        to_received.push_back(ms(*t_chunk, *t_in));
        detect.push_back(ms(*t_chunk, t_utt));
        handler_to_send.push_back(ms(t_utt, *t_send));
        send.push_back(ms(*t_send, *t_fake));
        upload.push_back(ms(*t_send, *t_in));
        fake_own.push_back(ms(*t_in, *t_fake));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1800));  // the teammate line is read out
      round_done();
    }
  }
  report(state, "chunk_to_request", total);
  // The request's whole body at the fake, before the fake reads or parses it.
  report(state, "chunk_to_received", to_received);
  report_segment(state, "seg_chunk_to_handler", detect);
  report_segment(state, "seg_handler_to_send", handler_to_send);
  report_segment(state, "seg_send", send);
  report_segment(state, "seg_upload", upload);
  report_segment(state, "seg_fake_read_parse", fake_own);
  state.counters["missed"] = missed;
}

// --- CPU while nothing happens: running with captions on and silence, and idle -------------------

// Threads of this process that are the harness's, not the client's: the fake server's, the sink
// primers' (with their PulseAudio loops), the watchdog, the flow's driver. Everything else is the
// client, its libraries' threads included.
std::mutex g_fixture_mutex;
std::set<pid_t> g_before_fixture, g_fixture;

void note_fixture_thread(pid_t tid) {
  std::lock_guard<std::mutex> lock(g_fixture_mutex);
  g_fixture.insert(tid);
}

// 60 s of nothing: the client's own threads' CPU (counter `client_cpu_pct`, the busiest threads in
// the label), the harness's, the whole process as measured before, and the web view processes.
void measure_quiet_cpu(benchmark::State& state) {
  std::map<pid_t, ThreadCpu> from, to;
  double process = 0, webkit = 0, secs = 0;
  for (auto _ : state) {
    const double c0 = cpu_seconds(::getpid()), w0 = webkit_cpu_seconds(), t0 = wall_now();
    from = thread_cpu();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    to = thread_cpu();
    process = cpu_seconds(::getpid()) - c0;
    webkit = webkit_cpu_seconds() - w0;
    secs = wall_now() - t0;
  }
  std::set<pid_t> fixture;
  {
    std::lock_guard<std::mutex> lock(g_fixture_mutex);
    fixture = g_fixture;
  }
  double client_ns = 0, fixture_ns = 0;
  std::map<std::string, double> by_name;  // the client's threads' nanoseconds by name
  for (const auto& [tid, t] : to) {
    const auto was = from.find(tid);
    const double ns = static_cast<double>(t.ns - (was == from.end() ? 0 : was->second.ns));
    if (fixture.count(tid)) {
      fixture_ns += ns;
    } else {
      client_ns += ns;
      by_name[t.name] += ns;
    }
  }
  std::vector<std::pair<double, std::string>> top;
  for (const auto& [name, ns] : by_name) top.emplace_back(ns, name);
  std::sort(top.rbegin(), top.rend());
  std::string label = "client threads (% of a core):";
  for (const auto& [ns, name] : top) {
    const double pct = 100.0 * ns / 1e9 / secs;
    if (pct < 0.005) break;
    char entry[80];
    std::snprintf(entry, sizeof entry, " %s %.3f", name.c_str(), pct);
    label += entry;
  }
  state.SetLabel(label);
  state.counters["client_cpu_pct"] = 100.0 * client_ns / 1e9 / secs;
  state.counters["fixture_cpu_pct"] = 100.0 * fixture_ns / 1e9 / secs;
  state.counters["process_cpu_pct"] = 100.0 * process / secs;
  state.counters["webkit_cpu_pct"] = 100.0 * webkit / secs;
}

void BM_IdleCpu(benchmark::State& state) {
  if (BridgeTestPeer::running(bridge()).load()) g_client->set_running(false);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  measure_quiet_cpu(state);
}

void BM_SilentRunningCpu(benchmark::State& state) {
  // Switched on afresh: the idle auto-pause counts from the player's last action.
  if (BridgeTestPeer::running(bridge()).load()) g_client->set_running(false);
  g_client->set_running(true);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  measure_quiet_cpu(state);
  state.counters["loopback_running"] = BridgeTestPeer::audio_engine(bridge())->loopback_running() ? 1 : 0;
}

// --- after the utterances: growth and threads -----------------------------------------------------

void BM_FootprintAfterUtterances(benchmark::State& state) {
  note_heap(&g_harness_heaps);
  g_client->set_running(false);
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(5));
  const Footprint end = Footprint::now();
  const auto fake = heaps_of(g_fake_heaps);
  const auto harness = heaps_of(g_harness_heaps);
  std::set<uintptr_t> fixture = fake;
  fixture.insert(harness.begin(), harness.end());
  // The same after the warm-up takes: what the later utterances add.
  const double later = static_cast<double>(g_client->qa_events("mic_utterance").size() +
                                           g_client->qa_events("loopback_utterance").size() - g_warm_utterances);
  state.counters["later_utterances"] = later;
  state.counters["later_process_growth_MiB"] = mib(end.pss_kib - g_warm.pss_kib);
  state.counters["later_process_anon_growth_MiB"] = mib(end.anon_kib() - g_warm.anon_kib());
  state.counters["later_webkit_growth_MiB"] = mib(end.webkit_kib - g_warm.webkit_kib);
  // The web view processes' own memory, which other processes on the machine do not move.
  state.counters["later_webkit_private_growth_MiB"] = mib(own_kib(end.webkit) - own_kib(g_warm.webkit));
  for (const auto& [name, m] : end.webkit) {
    const auto was = g_warm.webkit.find(name);
    state.counters["later_" + name + "_private_growth_MiB"] =
        mib(m.own() - (was == g_warm.webkit.end() ? 0 : was->second.own()));
  }
  std::string webkit_label =
      "web view own memory since the warm-up (MiB): " + webkit_breakdown(g_warm.webkit, end.webkit);
  webkit_label += "; by rounds:";
  for (const auto& [rounds, kib] : g_webkit_trail)
    webkit_label += " " + std::to_string(rounds) + ":" + std::to_string(kib / 1024);
  // The fake server's and the harness's heaps apart, and the process without them: the client.
  state.counters["fake_heaps"] = static_cast<double>(fake.size());
  state.counters["later_fake_heaps_growth_MiB"] = mib(end.kib_in(fake) - g_warm.kib_in(fake));
  state.counters["later_harness_heaps_growth_MiB"] = mib(end.kib_in(harness) - g_warm.kib_in(harness));
  state.counters["later_client_growth_MiB"] =
      mib((end.pss_kib - end.kib_in(fixture)) - (g_warm.pss_kib - g_warm.kib_in(fixture)));
  // Of that, the anonymous part; the rest is file and shared mappings, whose Pss also moves as
  // other processes map or drop the same pages.
  state.counters["later_client_anon_growth_MiB"] =
      mib((end.anon_kib() - end.kib_in(fixture)) - (g_warm.anon_kib() - g_warm.kib_in(fixture)));
  // The client's anonymous mappings that grew by more than 1 MiB.
  std::string grown;
  for (const auto& [start, kib] : end.anon) {
    if (within_heaps(start, fixture)) continue;
    const auto was = g_warm.anon.find(start);
    const long by = kib - (was == g_warm.anon.end() ? 0 : was->second);
    if (by <= 1024) continue;
    char line[64];
    std::snprintf(line, sizeof line, " %#lx:+%.1f", static_cast<unsigned long>(start), mib(by));
    grown += line;
  }
  std::string files_grown;
  for (const auto& [path, kib] : end.files) {
    const auto was = g_warm.files.find(path);
    const long by = kib - (was == g_warm.files.end() ? 0 : was->second);
    if (by <= 1024) continue;
    char line[32];
    std::snprintf(line, sizeof line, ":+%.1f", mib(by));
    files_grown += " " + path + line;
  }
  state.counters["utterances"] = static_cast<double>(g_client->qa_events("mic_utterance").size() +
                                                     g_client->qa_events("loopback_utterance").size());
  state.counters["process_growth_MiB"] = mib(end.pss_kib - g_idle.pss_kib);
  state.counters["client_growth_MiB"] =
      mib((end.pss_kib - end.kib_in(fixture)) - (g_idle.pss_kib - g_idle.kib_in(fixture)));
  state.counters["webkit_growth_MiB"] = mib(end.webkit_kib - g_idle.webkit_kib);
  state.counters["webkit_private_growth_MiB"] = mib(own_kib(end.webkit) - own_kib(g_idle.webkit));
  // What the allocator holds free but has not handed back, shown apart.
  ::malloc_trim(0);
  state.counters["process_growth_after_trim_MiB"] = mib(pss_kib(::getpid()) - g_idle.pss_kib);
  // Against the idle set, and against the set after the warm-up: module threads that start on
  // first use stay; none may come with each utterance.
  const auto now = thread_names();
  const ThreadDiff since_idle = thread_diff(g_idle_threads, now);
  const ThreadDiff since_warm = thread_diff(g_warm_threads, now);
  state.counters["threads_extra"] = since_idle.extra;
  state.counters["threads_gone"] = since_idle.gone;
  state.counters["later_threads_extra"] = since_warm.extra;
  state.counters["later_threads_gone"] = since_warm.gone;
  std::string label;
  if (!since_idle.text.empty()) label = "threads vs idle:" + since_idle.text;
  if (!since_warm.text.empty()) label += (label.empty() ? "" : "; ") + std::string("threads vs after the warm-up:") + since_warm.text;
  if (!grown.empty()) label += (label.empty() ? "" : "; ") + std::string("client mappings grown (MiB):") + grown;
  if (!files_grown.empty()) label += (label.empty() ? "" : "; ") + std::string("files grown (MiB):") + files_grown;
  label += (label.empty() ? "" : "; ") + webkit_label;
  if (!label.empty()) state.SetLabel(label);
}

BENCHMARK(BM_IdleFootprint)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HookToCallback)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_OverlayPushToPanel)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EndOfUtteranceToRequest)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LoopbackChunkToRequest)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SilentRunningCpu)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FootprintAfterUtterances)->Iterations(1)->Unit(benchmark::kSecond);

// The loopback listing's own index of the game sink's monitor (what the page offers and saves).
std::optional<int64_t> game_monitor_index() {
  auto inst = qv::sound_core::loopback_binding().create_instance();
  std::optional<int64_t> out;
  for (const auto& s : inst->loopback_devices()) {
    if (s.source_name == "qv_game.monitor") out = s.index;
  }
  inst->terminate();
  return out;
}

json fake_translation(const json&) {
  const int n = ++g_reply_no;
  if (g_teammates) {
    return {{"transcript", "enemy team is pushing B site " + std::to_string(n)},
            {"translated_text", "rakip takım B bölgesine giriyor " + std::to_string(n)}};
  }
  return {{"transcript", "benimle B bölgesine girin " + std::to_string(n)},
          {"translated_text", "push B with me " + std::to_string(n)}};
}

}  // namespace

int main(int argc, char** argv) {
  XInitThreads();
  qv::main_shell::main_shell_setup();
  benchmark::Initialize(&argc, argv);
  for (const char* s : {"x11", "audio", "keyring", "web"}) {
    if (auto why = qv::test::missing_service(s)) {
      std::printf("client_e2e_bench: skipped, service %s missing: %s (run under scripts/bench)\n", s, why->c_str());
      return 0;
    }
  }
  // The observers sit on the seams before the client starts.
  qv::win::ScopedKeyboardHookLibrary keys(
      std::make_shared<TimedKeyboardLibrary>(qv::win::default_keyboard_hook_library()));
  TimedTransport transport(qv::http::default_transport());
  qv::http::ScopedTransportOverride transport_scope(transport);
  TimedAudioOutput output(qv::sound_core::tts_audio_output());
  qv::sound_core::ScopedTtsPlaybackSeams output_scope({&output, nullptr, {}, {}});
  TimedAudioBackend mic(qv::sound_core::audio_backend());
  qv::sound_core::ScopedAudioBackendOverride mic_scope(mic);
  TimedLoopbackBinding loopback(qv::sound_core::loopback_binding());
  qv::sound_core::ScopedLoopbackBindingOverride loopback_scope(loopback);

  for (const auto& [tid, t] : thread_cpu()) g_before_fixture.insert(tid);
  qv::test::e2e::FlowOptions o;
  o.limit_sec = 1500;
  // What started since the client's own set-up above is the harness's.
  o.before_launch = [] {
    for (const auto& [tid, t] : thread_cpu()) {
      if (!g_before_fixture.count(tid)) note_fixture_thread(tid);
    }
  };
  if (const auto idx = game_monitor_index()) o.config["loopback_device_index"] = *idx;
  int rc = 0;
  {
    E2EClient client(o);
    const std::string own = qv::sound_core::test::make_mp3(qv::test::e2e::kOwnToneHz, 1.2, 24000, 0.5);
    const std::string team = qv::sound_core::test::make_mp3(qv::test::e2e::kTeammateToneHz, 1.2, 24000, 0.5);
    client.server().http().keep_bodies(false);
    client.server().set_translation_reply_with([](const json& req) {
      note_heap(&g_fake_heaps);
      json reply = fake_translation(req);
      marks().mark("fake:translate");
      return reply;
    });
    client.server().http().set_arrival_observer([](const std::string&, const std::string& path) {
      if (path == "/api/v2/translate") marks().mark("fake_in:translate");
    });
    client.server().set_tts_audio_with([own, team](const json& req) {
      note_heap(&g_fake_heaps);
      const std::string& bytes = req.value("lang_code", std::string()) == "en" ? own : team;
      marks().mark("fake:tts");
      return bytes;
    });
    try {
      client.run([](E2EClient& c) {
        note_fixture_thread(static_cast<pid_t>(::gettid()));
        g_client = &c;
        // The page's first answers can lag its start-up on a loaded machine.
        c.hands().wait_shown("nav button[data-view=account]", 30);
        c.sign_in_through_page();
        wrap_hotkey_callbacks();
        benchmark::RunSpecifiedBenchmarks();
        g_client = nullptr;
      });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "client_e2e_bench: %s\n", e.what());
      rc = 1;
    }
  }
  if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
    std::fprintf(stderr, "client_e2e_bench: a check of the harness failed (see above)\n");
    rc = 1;
  }
  benchmark::Shutdown();
  return rc;
}
