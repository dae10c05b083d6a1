// What callers pay to hand the overlay thread a command, how long a command waits for its tick
// (real Tk; needs an X display, e.g. Xvfb), and a cold start of the overlay thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "main_shell/overlay_host_worker.h"
#include "support/fake_overlay_panes.h"

namespace {

using qv::json;
using qv::main_shell::OverlayHostWorker;

std::shared_ptr<OverlayHostWorker> fake_worker() {
  auto w = std::make_shared<OverlayHostWorker>(json::object(), qv::main_shell::OverlayGeometryCallback{},
                                               qv::main_shell::OverlayErrorCallback{},
                                               std::make_shared<qv::test::FakePaneFactory>());
  w->ensure_started();
  return w;
}

void BM_CallOnTheCaller(benchmark::State& state) {
  auto w = fake_worker();
  for (auto _ : state) w->_call([] {});
  w->shutdown();
}
BENCHMARK(BM_CallOnTheCaller);

// The thread alive and busy with the stream of commands this loop queues.
void BM_PushTranslationOnTheCaller(benchmark::State& state) {
  auto w = fake_worker();
  auto cfg = std::make_shared<const json>(json{{"overlay_mode", "hud_banner"}});
  for (auto _ : state) w->push_translation("SEN", "merhaba", "hello", cfg);
  w->shutdown();
}
BENCHMARK(BM_PushTranslationOnTheCaller);

// From queueing a burst to the run of its last command, real Tk panes.
void BM_CallToRunRealTk(benchmark::State& state) {
  auto w = std::make_shared<OverlayHostWorker>(json{{"show_overlay", false}});
  w->ensure_started();
  if (!w->has_root()) {
    state.SkipWithError("no overlay thread (no display?)");
    return;
  }
  const int burst = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::atomic<int> left{burst};
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < burst; ++i) w->_call([&left] { --left; });
    while (left.load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  w->shutdown();
}
BENCHMARK(BM_CallToRunRealTk)->Arg(1)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ColdStartRealTk(benchmark::State& state) {
  for (auto _ : state) {
    auto w = std::make_shared<OverlayHostWorker>(json{{"show_overlay", false}});
    w->ensure_started();
    if (!w->has_root()) state.SkipWithError("no overlay thread (no display?)");
    state.PauseTiming();
    w->shutdown();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ColdStartRealTk)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
