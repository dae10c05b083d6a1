// Bridge core costs: the QA trail while off, a runtime-log line to the file, a settings write,
// a settings read, the page's settings save, the page-loaded start-up up to its first snapshot,
// a signed-in periodic refresh against the fake product server and the shutdown of an idle
// bridge. Each bridge lives in a fresh temporary folder with DPAPI over a throw-away key; the
// collaborators are the recording defaults, or the test fakes where named.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "main_shell/bridge.h"
#include "main_shell/page_script.h"
#include "support/fake_bridge_ports.h"
#include "support/fake_dpapi.h"
#include "support/fake_host_window.h"
#include "support/fake_product_server.h"
#include "support/recording_page_window.h"

namespace ms = qv::main_shell;

namespace {

using Peer = qv::test::BridgeTestPeer;

struct BenchHome {
  BenchHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-bridge-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    ms::BridgeOptions o;
    o.device_storage_dir = root + "/data";
    bridge = ms::DesktopWebViewBridge::create(o);
  }
  ~BenchHome() {
    bridge.reset();
    std::filesystem::remove_all(root);
  }
  qv::test::ScopedFakeDpapi dpapi;
  std::string root;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
};

void BM_EmitQaTelemetryUnset(benchmark::State& state) {
  unsetenv("QV_QA_LOG_FILE");
  BenchHome home;
  const qv::json data = {{"prefix", "SEN"}, {"latency_ms", 812}};
  for (auto _ : state) home.bridge->_emit_qa_telemetry("ai_pipeline_done", data);
}
BENCHMARK(BM_EmitQaTelemetryUnset);

void BM_LogEventToFile(benchmark::State& state) {
  unsetenv("QV_QA_LOG_FILE");
  BenchHome home;
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    home.bridge->_log_event("Mikrofon: Ses hazır (1.4 sn), çevriliyor...");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_LogEventToFile);

void BM_PersistConfigWithCallouts(benchmark::State& state) {
  BenchHome home;
  qv::json cfg = *Peer::config_data(*home.bridge).get();
  qv::json callouts = qv::json::array();
  for (int i = 0; i < 20; ++i) {
    callouts.push_back({{"label", "Çağrı " + std::to_string(i)}, {"text", "Sol taraftan iki kişi geliyor " + std::to_string(i)}});
  }
  cfg["custom_callouts"] = callouts;
  Peer::config_data(*home.bridge).store(cfg);
  for (auto _ : state) home.bridge->_persist_config();
}
BENCHMARK(BM_PersistConfigWithCallouts)->Unit(benchmark::kMillisecond);

void BM_ConfigSnapshotOneKey(benchmark::State& state) {
  BenchHome home;
  auto& config = Peer::config_data(*home.bridge);
  for (auto _ : state) {
    auto snapshot = config.get();
    benchmark::DoNotOptimize(snapshot->find("target_lang"));
  }
}
BENCHMARK(BM_ConfigSnapshotOneKey);

std::vector<double> sorted(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The page's save of one language key, with every after-step (devices, overlay, snapshot)
// against the fakes and the real settings file.
void BM_SaveConfigOneKey(benchmark::State& state) {
  unsetenv("QV_QA_LOG_FILE");
  qv::test::BridgeTestHome home;
  auto bridge = home.make();
  bool german = false;
  std::vector<double> micros;
  for (auto _ : state) {
    german = !german;
    const qv::json patch = {{"target_lang", german ? "de" : "fr"}};
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bridge->save_config(patch));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  bridge->shutdown();
  const auto s = sorted(std::move(micros));
  state.counters["p50_us"] = s[s.size() / 2];
  state.counters["p99_us"] = s[std::min(s.size() - 1, s.size() * 99 / 100)];
}
BENCHMARK(BM_SaveConfigOneKey)->Unit(benchmark::kMillisecond);

// A fired loaded event until the host window has the first snapshot: the start-up thread, the
// devices, the hotkeys, the diagnostics event and the background starts before the push.
void BM_LoadedEventToFirstSnapshot(benchmark::State& state) {
  unsetenv("QV_QA_LOG_FILE");
  qv::test::BridgeTestHome home;
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    auto o = home.options();
    o.enable_audio_hardware = false;
    auto bridge = home.make(std::move(o));
    auto window = std::make_shared<qv::test::FakeHostWindow>();
    bridge->attach_window(window);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    window->loaded_event().fire_on_new_thread();
    if (!window->wait_entered(1, 10.0)) state.SkipWithError("no snapshot");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    state.PauseTiming();
    if (ms::classify_page_script(window->scripts().front()) != ms::PageScriptKind::snapshot) {
      state.SkipWithError("the first script is no snapshot");
    }
    bridge->shutdown();
    window->close();
    state.ResumeTiming();
  }
  const auto s = sorted(std::move(micros));
  state.counters["p50_us"] = s[s.size() / 2];
}
// Each start-up leaves its poll thread for up to a second: a bounded number of rounds.
BENCHMARK(BM_LoadedEventToFirstSnapshot)->Iterations(60)->Unit(benchmark::kMillisecond);

// A periodic refresh of a signed-in account whose device is enrolled "ACTIVE": the bootstrap and
// the session context from the fake product server on 127.0.0.1, then one snapshot push.
void BM_RefreshAllSignedInActive(benchmark::State& state) {
  unsetenv("QV_QA_LOG_FILE");
  qv::test::FakeProductServer server;
  qv::test::BridgeTestHome home;
  auto o = home.options();
  o.server_url = server.base_url();
  auto bridge = home.make(std::move(o));
  auto window = std::make_shared<qv::test::RecordingPageWindow>();
  bridge->attach_window(window);
  server.add_user("oyuncu@example.com", "gizli");
  const auto [access, refresh] = server.open_session("oyuncu@example.com");
  Peer::session_token(*bridge).store(access);
  Peer::refresh_token(*bridge).store(refresh);
  bridge->refresh_all();  // enrols the device: later cycles skip it
  const size_t requests_before = server.requests().size();
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    bridge->refresh_all();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  if (server.requests().size() != requests_before + 2 * micros.size()) state.SkipWithError("not two requests a cycle");
  bridge->shutdown();
  const auto s = sorted(std::move(micros));
  state.counters["p50_us"] = s[s.size() / 2];
  state.counters["p99_us"] = s[std::min(s.size() - 1, s.size() * 99 / 100)];
}
BENCHMARK(BM_RefreshAllSignedInActive)->Unit(benchmark::kMillisecond);

// Shutdown of a fresh bridge whose script thread (one script evaluated) and work queue (one job
// done) are idle: the closed flag, the script thread's end, the engine, the queue, the overlay.
void BM_ShutdownIdleBridge(benchmark::State& state) {
  unsetenv("QV_QA_LOG_FILE");
  qv::test::BridgeTestHome home;
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    auto o = home.options();
    o.enable_audio_hardware = false;
    auto bridge = home.make(std::move(o));
    auto window = std::make_shared<qv::test::FakeHostWindow>();
    bridge->attach_window(window);
    bridge->_eval_js("window.__qvShowToast && window.__qvShowToast(\"x\", false);");
    std::atomic<bool> ran{false};
    Peer::worker_queue(*bridge)->submit([&ran] { ran = true; });
    if (!window->wait_entered(1, 10.0)) state.SkipWithError("no script evaluated");
    while (!ran.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    bridge->shutdown();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    state.PauseTiming();
    window->close();
    bridge.reset();
    state.ResumeTiming();
  }
  const auto s = sorted(std::move(micros));
  state.counters["p50_us"] = s[s.size() / 2];
  state.counters["max_us"] = s.back();
}
BENCHMARK(BM_ShutdownIdleBridge)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
