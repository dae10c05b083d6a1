// What the callout hotkey pays until the menu toggle is queued (25 user callouts and the 8
// built-in ones of the default game, fake overlay host), what a table or cache answer of the
// callout translation costs, and what one target-language press costs with the real settings
// file. Each reports its own p50 and p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "main_shell/bridge.h"
#include "support/fake_bridge_ports.h"
#include "support/recording_page_window.h"

namespace {

using P = qv::test::BridgeTestPeer;
using Clock = std::chrono::steady_clock;

// Takes the samples by value because it sorts them. An empty set returns before any index is
// formed, as size() - 1 would wrap round at zero, and leaves both counters unset. With 200 samples
// p50 is element 100 and p99 element 198; with one sample both are element 0.
void report(benchmark::State& state, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return;
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

double since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

void BM_CalloutHotkeyToQueuedToggle(benchmark::State& state) {
  unsetenv("QV_QA_LOG_FILE");
  qv::test::BridgeTestHome home;
  auto bridge = home.make();
  P::session_token(*bridge).store("tok");
  qv::json custom = qv::json::array();
  for (int i = 0; i < 25; ++i) {
    custom.push_back({{"label", "Özel çağrı " + std::to_string(i)}, {"text", "Custom callout number " + std::to_string(i)}});
  }
  qv::test::set_config_key(*bridge, "custom_callouts", custom);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    bridge->_on_callout_hotkey();
    // since() has read the clock before push_back runs, so a vector that grows adds nothing to p50
    // or p99. The library's own mean still includes it.
    micros.push_back(since(t0));
  }
  // 25 custom callouts plus the 8 built-in ones make 33. Checked once after the loop, so that
  // timings of a shorter menu are not reported as a result.
  if (home.fakes.overlay->popup_pairs().size() != 33) state.SkipWithError("the menu did not get 33 pairs");
  bridge->shutdown();
  report(state, std::move(micros));
}
BENCHMARK(BM_CalloutHotkeyToQueuedToggle)->Unit(benchmark::kMicrosecond);

void BM_ResolveFromTable(benchmark::State& state) {
  unsetenv("QV_QA_LOG_FILE");
  qv::test::BridgeTestHome home;
  auto bridge = home.make();
  std::vector<double> micros;
  for (auto _ : state) {
    {
      // Emptied before every round, or each round after the first could be answered from the
      // cache. The inner block releases the mutex before the timed call, which needs the same
      // cache.
      std::lock_guard<std::mutex> lock(P::_callout_tr_cache_lock(*bridge));
      P::_callout_tr_cache(*bridge).clear();
    }
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(bridge->_resolve_callout_for_target_lang("Nice try bro, well played!", "pl"));
    const double us = since(t0);
    micros.push_back(us);
    // The library expects seconds: 2.5 us is passed as 0.0000025. Manual time keeps the clearing
    // above out of the reported mean as well as out of the samples.
    state.SetIterationTime(us / 1e6);
  }
  bridge->shutdown();
  report(state, std::move(micros));
}
BENCHMARK(BM_ResolveFromTable)->UseManualTime()->Unit(benchmark::kNanosecond);

void BM_ResolveFromCache(benchmark::State& state) {
  unsetenv("QV_QA_LOG_FILE");
  qv::test::BridgeTestHome home;
  auto bridge = home.make();
  // Untimed first call with the same text and language, so the loop finds the answer already
  // cached.
  bridge->_resolve_callout_for_target_lang("Nice try bro, well played!", "pl");
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(bridge->_resolve_callout_for_target_lang("Nice try bro, well played!", "pl"));
    micros.push_back(since(t0));
  }
  bridge->shutdown();
  report(state, std::move(micros));
}
BENCHMARK(BM_ResolveFromCache)->Unit(benchmark::kNanosecond);

void BM_CycleTargetLanguage(benchmark::State& state) {
  unsetenv("QV_QA_LOG_FILE");
  qv::test::BridgeTestHome home;
  auto bridge = home.make();
  bridge->attach_window(std::make_shared<qv::test::RecordingPageWindow>());
  std::vector<double> micros;
  // One bridge serves the whole loop, so each press starts from the language the previous press
  // left.
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(bridge->cycle_target_language());
    micros.push_back(since(t0));
  }
  bridge->shutdown();
  report(state, std::move(micros));
}
BENCHMARK(BM_CycleTargetLanguage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
