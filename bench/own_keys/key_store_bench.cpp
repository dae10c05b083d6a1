// has_api_key against the session's Secret Service: one full credential read per call, as every
// state snapshot makes two. Reports the median and the 99th percentile of single calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "common/crypto.h"
#include "own_keys/credential_store.h"

namespace {

using qv::own_keys::WindowsCredentialStore;

// Touches the session's Secret Service, so it runs only when asked to (under a test keyring).
void BM_HasApiKeyKeyring(benchmark::State& state) {
  if (!std::getenv("QV_BENCH_KEYRING")) {
    state.SkipWithError("set QV_BENCH_KEYRING=1 and run under a test Secret Service");
    return;
  }
  const WindowsCredentialStore store("QV_Bench_" + qv::hex_lower(qv::random_bytes(6)));
  const bool stored = state.range(0) != 0;
  try {
    if (stored) store.save_api_key("groq", "gsk-bench-key-0123456789abcdef");
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool has = store.has_api_key("groq");
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    benchmark::DoNotOptimize(has);
    ms.push_back(took.count());
    state.SetIterationTime(took.count() / 1000.0);
  }
  if (stored) store.delete_api_key("groq");
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
}
BENCHMARK(BM_HasApiKeyKeyring)->ArgName("stored")->Arg(1)->Arg(0)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
