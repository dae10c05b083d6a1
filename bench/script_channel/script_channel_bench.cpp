// Script channel costs: handing a script in while the page takes 50 ms per evaluation (eight
// producers at once), and a whole state-snapshot push with the default settings, over a key
// store that holds no key (in memory, or the session's Secret Service when asked for).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main_shell/bridge.h"
#include "main_shell/page_script.h"
#include "platform/credman.h"
#include "support/fake_dpapi.h"
#include "webview_host/window.h"

namespace ms = qv::main_shell;
using qv::json;

namespace {

// The host's window type (so the queued path is taken) with a page that takes 50 ms.
class SlowPageWindow : public qv::webview_host::Window {
 public:
  SlowPageWindow() : Window(nullptr) {}
  void evaluate_js(const std::string&) override { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
  void minimize() override {}
  void destroy() override {}
};

// A Credential Manager that holds nothing: every read is "not found".
class EmptyCredentials : public qv::win::CredentialFacility {
 public:
  qv::win::BOOL write(qv::win::CREDENTIALW*, qv::win::DWORD) override { return fail(); }
  qv::win::BOOL read(qv::win::LPCWSTR, qv::win::DWORD, qv::win::DWORD, qv::win::CREDENTIALW** out) override {
    *out = nullptr;
    return fail();
  }
  qv::win::BOOL remove(qv::win::LPCWSTR, qv::win::DWORD, qv::win::DWORD) override { return fail(); }
  void free(void*) override {}

 private:
  static qv::win::BOOL fail() {
    qv::win::SetLastError(qv::win::ERROR_NOT_FOUND);
    return 0;
  }
};

struct BenchHome {
  BenchHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-channel-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    ms::BridgeOptions o;
    o.device_storage_dir = root + "/data";
    o.enable_audio_hardware = false;
    o.enable_hotkeys = false;
    o.enable_overlay = false;
    bridge = ms::DesktopWebViewBridge::create(o);
  }
  ~BenchHome() {
    bridge->shutdown();
    bridge.reset();
    std::filesystem::remove_all(root);
  }
  qv::test::ScopedFakeDpapi dpapi;
  std::string root;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
};

void report_percentiles(benchmark::State& state, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// One benchmark thread is one producer; thread 0 owns the bridge. Every fourth script is a
// snapshot, every fourth a level, the rest feed lines, as a busy session hands them in.
std::unique_ptr<BenchHome> g_home;
std::mutex g_samples_mu;
std::vector<double> g_samples;

void BM_EvalJsHandIn(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_home = std::make_unique<BenchHome>();
    g_home->bridge->attach_window(std::make_shared<SlowPageWindow>());
    std::lock_guard<std::mutex> lock(g_samples_mu);
    g_samples.clear();
  }
  const std::string scripts[] = {
      ms::page_script("__qvAppendFeed", {json{{"prefix", "TAKIM"}, {"original", "rush B"}, {"translated", "B'ye koşun"},
                                              {"source_tag", "EN"}}}),
      ms::page_script("__qvSyncState", {json{{"authed", true}, {"running", true}}}),
      ms::mic_level_script(42.5, true, false),
      ms::page_script("__qvAudioStatus", {"Mikrofon: Dinleniyor"}),
  };
  std::vector<double> us;
  size_t i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    g_home->bridge->_eval_js(scripts[i++ % 4]);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - t0;
    us.push_back(took.count());
    state.SetIterationTime(took.count() / 1e6);
  }
  {
    std::lock_guard<std::mutex> lock(g_samples_mu);
    g_samples.insert(g_samples.end(), us.begin(), us.end());
  }
  if (state.thread_index() == 0) {
    // Wait for every producer's samples before summarising (the threads end together).
    while (true) {
      {
        std::lock_guard<std::mutex> lock(g_samples_mu);
        if (g_samples.size() >= static_cast<size_t>(state.iterations()) * state.threads()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    report_percentiles(state, g_samples);
    g_home.reset();
  }
}
BENCHMARK(BM_EvalJsHandIn)->Threads(8)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void push_snapshots(benchmark::State& state) {
  BenchHome home;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    home.bridge->_push_snapshot();
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - t0;
    us.push_back(took.count());
    state.SetIterationTime(took.count() / 1e6);
  }
  report_percentiles(state, us);
}

// Unattached, so the channel drops the script: the figure is building and serialising.
void BM_PushSnapshotFakeStore(benchmark::State& state) {
  EmptyCredentials empty;
  qv::win::ScopedCredentialOverride use(empty);
  push_snapshots(state);
}
BENCHMARK(BM_PushSnapshotFakeStore)->Iterations(5000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Two has_api_key reads of the session's Secret Service per push.
void BM_PushSnapshotSecretService(benchmark::State& state) {
  if (!std::getenv("QV_BENCH_KEYRING")) {
    state.SkipWithError("set QV_BENCH_KEYRING=1 and run under a test Secret Service");
    return;
  }
  push_snapshots(state);
}
BENCHMARK(BM_PushSnapshotSecretService)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
