// The hotkey engine's costs: the entry operations under two contending threads, the key-state
// poller's CPU share with the eight default bindings, the player's key to the hook callback and
// to the dispatched callback (p50/p99), and SendInput per record and per Unicode unit.
// Everything but the entry operations needs an X display (scripts/bench starts a private one).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard_hook.h"
#include "platform/keyboard_input.h"
#include "relay_kit/ring_buffer.h"
#include "sound_core/capture_engine.h"
#include "sound_core/hotkeys.h"
#include "sound_core/input_facility.h"
#include "sound_core/input_send.h"
// The player's keyboard of the keyboard tests (key events of the server's own device).
#include "../../tests/support/hotkey_x11_keys.h"

#include <X11/keysym.h>

namespace {

using namespace qv::sound_core;
using SteadyClock = std::chrono::steady_clock;

std::shared_ptr<LiveAudioCaptureEngine> new_engine() {
  LiveAudioCaptureEngine::Options o;
  o.ring_buffer = std::make_shared<qv::relay_kit::AudioRingBuffer>(1024);
  o.on_hotkey_event = [](const std::string&, const std::string&, const std::string&) {};
  return LiveAudioCaptureEngine::create(o);
}

const std::map<std::string, std::string> kDefaults = {
    {"hotkey_voice_game", "M"}, {"hotkey_voice_chat", "N"},    {"hotkey_listen_team", "F11"}, {"hotkey_lang_cycle", "F6"},
    {"hotkey_callout", "F7"},   {"hotkey_screen_read", "F8"}, {"hotkey_ov_toggle", "F9"},    {"hotkey_ov_lock", "F10"},
};

std::map<std::string, std::function<void()>> callbacks(std::function<void()> cb) {
  std::map<std::string, std::function<void()>> m;
  for (auto name : kHotkeyCallbackNames) m[std::string(name)] = cb;
  return m;
}

bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY")) return true;
  state.SkipWithError("no X display (run under scripts/bench)");
  return false;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double ms_since(SteadyClock::time_point t0, SteadyClock::time_point t1) {
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// One press and one release per iteration on a key of the thread's own, with the dispatcher
// running (on a facility whose hooks never fire).
void BM_EntryOperations(benchmark::State& state) {
  static std::shared_ptr<LiveAudioCaptureEngine> engine;
  static std::unique_ptr<ScopedKeyboardFacility> facility;
  static std::atomic<bool> ready{false};
  if (state.thread_index() == 0) {
    facility = std::make_unique<ScopedKeyboardFacility>(nullptr);
    engine = new_engine();
    engine->_ensure_hotkey_worker();
    ready = true;
  }
  while (!ready) std::this_thread::yield();
  const std::string key = state.thread_index() == 0 ? "m" : "n";
  std::function<void()> cb = [] {};
  for (auto _ : state) {
    engine->_enqueue_ptt_press(key, cb);
    engine->_enqueue_ptt_release(key, cb);
  }
  state.SetItemsProcessed(state.iterations() * 2);
  if (state.thread_index() == 0) {
    engine->_stop_hotkey_dispatcher();
    engine.reset();
    facility.reset();
    ready = false;
  }
}
BENCHMARK(BM_EntryOperations)->Threads(2)->UseRealTime();

// CPU of the whole process over 3 s with the defaults bound and no key pressed: the poller's
// scans (the listener thread sleeps in poll()).
void BM_PollerCpuShare(benchmark::State& state) {
  if (!have_display(state)) return;
  auto engine = new_engine();
  ScopedKeyboardFacility facility{qv::win::make_x11_keyboard_hook_library()};
  engine->register_dynamic_hotkeys(kDefaults, callbacks([] {}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double share = 0;
  for (auto _ : state) {
    rusage a{}, b{};
    getrusage(RUSAGE_SELF, &a);
    const auto t0 = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    getrusage(RUSAGE_SELF, &b);
    auto sec = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
    const double cpu = sec(b.ru_utime) - sec(a.ru_utime) + sec(b.ru_stime) - sec(a.ru_stime);
    share = 100.0 * cpu / std::chrono::duration<double>(SteadyClock::now() - t0).count();
  }
  state.counters["cpu_percent_of_one_core"] = share;
  engine->_stop_hotkey_dispatcher();
}
BENCHMARK(BM_PollerCpuShare)->Iterations(1)->Unit(benchmark::kMillisecond);

// The player's key to a plain hook's callback on the listener thread.
void BM_PlayerKeyToHook(benchmark::State& state) {
  if (!have_display(state)) return;
  auto lib = qv::win::make_x11_keyboard_hook_library();
  std::atomic<int64_t> seen{0};
  lib->on_press_key("k", [&](const qv::win::KeyboardEvent&) { seen = SteadyClock::now().time_since_epoch().count(); });
  qv::test::PlayerKeyboard player;
  std::vector<double> ms;
  for (auto _ : state) {
    seen = 0;
    const auto t0 = SteadyClock::now();
    player.key(XK_k, true);
    while (seen.load() == 0) std::this_thread::yield();
    ms.push_back(ms_since(t0, SteadyClock::time_point(SteadyClock::duration(seen.load()))));
    player.key(XK_k, false);
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_PlayerKeyToHook)->Iterations(300)->Unit(benchmark::kMillisecond);

// The player's push-to-talk key to on_ptt_down on the dispatch thread (hook and poller both on).
void BM_PlayerKeyToDispatchedCallback(benchmark::State& state) {
  if (!have_display(state)) return;
  auto engine = new_engine();
  ScopedKeyboardFacility facility{qv::win::make_x11_keyboard_hook_library()};
  std::atomic<int64_t> down{0}, up{0};
  auto cbs = callbacks([] {});
  cbs["on_ptt_down"] = [&] { down = SteadyClock::now().time_since_epoch().count(); };
  cbs["on_ptt_up"] = [&] { up = SteadyClock::now().time_since_epoch().count(); };
  engine->register_dynamic_hotkeys(kDefaults, cbs);
  qv::test::PlayerKeyboard player;
  std::vector<double> ms;
  for (auto _ : state) {
    down = 0;
    up = 0;
    const auto t0 = SteadyClock::now();
    player.key(XK_m, true);
    while (down.load() == 0) std::this_thread::yield();
    ms.push_back(ms_since(t0, SteadyClock::time_point(SteadyClock::duration(down.load()))));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // both sources saw it
    player.key(XK_m, false);
    while (up.load() == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  engine->_stop_hotkey_dispatcher();
}
BENCHMARK(BM_PlayerKeyToDispatchedCallback)->Iterations(200)->Unit(benchmark::kMillisecond);

// One scan-code record per call (a key's down, then its up), as the push-to-talk press sends.
void BM_SendInputPerRecord(benchmark::State& state) {
  if (!have_display(state)) return;
  qv::win::INPUT rec{};
  rec.type = qv::win::INPUT_KEYBOARD;
  rec.ki.wScan = 0x42;  // F8: nothing on the private display reacts to it
  bool down = true;
  for (auto _ : state) {
    rec.ki.dwFlags = qv::win::KEYEVENTF_SCANCODE | (down ? 0 : qv::win::KEYEVENTF_KEYUP);
    benchmark::DoNotOptimize(qv::win::SendInput(1, &rec, sizeof(rec)));
    down = !down;
  }
  if (!down) {
    rec.ki.dwFlags = qv::win::KEYEVENTF_SCANCODE | qv::win::KEYEVENTF_KEYUP;
    qv::win::SendInput(1, &rec, sizeof(rec));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendInputPerRecord)->UseRealTime();

// Unicode text at delay 0: 40 UTF-16 units (Turkish letters, one emoji) per call.
void BM_UnicodeTextPerUnit(benchmark::State& state) {
  if (!have_display(state)) return;
  const std::string text = "çğıöşü ÇĞİÖŞÜ 😀 merhaba takım, hazır mısınız";
  const int64_t units = static_cast<int64_t>(qv::win::to_wide(text).size());
  for (auto _ : state) {
    if (!send_game_unicode_text(text, 0.0)) state.SkipWithError("text not sent");
  }
  state.SetItemsProcessed(state.iterations() * units);
}
BENCHMARK(BM_UnicodeTextPerUnit)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
