// Bridge core costs: the QA trail while off, a runtime-log line to the file, a settings save
// and a settings read. Each bridge lives in a fresh temporary folder with DPAPI over a
// throw-away key; the collaborators are the recording defaults.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "main_shell/bridge.h"
#include "support/fake_dpapi.h"

namespace ms = qv::main_shell;

namespace qv::test {
// Reaches the bridge's own operations and fields, as the tests do.
struct BridgeTestPeer {
  static void persist(ms::DesktopWebViewBridge& b) { b._persist_config(); }
  static Published<json>& config_data(ms::DesktopWebViewBridge& b) { return b.config_data; }
};
}  // namespace qv::test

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
  for (auto _ : state) Peer::persist(*home.bridge);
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

}  // namespace

BENCHMARK_MAIN();
