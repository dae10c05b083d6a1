// Page-call round trip (page -> native -> page, timed in the page) and evaluate_js throughput,
// in a real WebKitGTK window. Needs an X display (and a session bus); without one it says so.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "webview_host/window.h"

namespace wh = qv::webview_host;

namespace {

std::shared_ptr<wh::Window> g_window;
// A promise can be fulfilled once, so BM_PageCallRoundTrip puts in a new one per iteration; the
// page's report call fulfils it.
std::promise<wh::json> g_report;

void BM_PageCallRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    // The new promise and its future must be in place before the script starts, since the report
    // arrives on its own time.
    g_report = std::promise<wh::json>();
    auto result = g_report.get_future();
    g_window->evaluate_js("runRoundTrips(300);");
    wh::json times = result.get();
    std::vector<double> ms;
    for (const auto& t : times) ms.push_back(t.get<double>());
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    // For 300 times the index is 297, the 298th smallest; the median above takes index 150.
    state.counters["p99_ms"] = ms[static_cast<size_t>(static_cast<double>(ms.size()) * 0.99)];
  }
}
BENCHMARK(BM_PageCallRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EvaluateJsFromWorker(benchmark::State& state) {
  for (auto _ : state) g_window->evaluate_js("window.__n = (window.__n || 0) + 1;");
  state.SetItemsProcessed(state.iterations());
}
// Wall time, because the calling thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_EvaluateJsFromWorker)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Each echo is awaited before the next begins, so one call is under way at a time and queueing
// does not inflate the times.
const char* kPage = R"(<html><body><script>
  async function runRoundTrips(n) {
    const times = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await qv.api.echo(i, "ş");
      times.push(performance.now() - t0);
    }
    qv.api.report(times);
  }
  window.onload = () => qv.api.ready();
</script></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  XInitThreads();
  if (!std::getenv("DISPLAY")) {
    std::puts("webview_host_bench: no DISPLAY, skipped");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  std::promise<void> ready;
  std::atomic<bool> ready_once{false};
  wh::WindowSettings s;
  s.title = "QV Parlivo bench";
  s.width = 800;
  s.height = 600;
  s.html = kPage;
  s.js_api = {
      {"echo", [](const wh::json& args) { return args; }},
      {"ready", [&](const wh::json&) {
         // Setting the promise twice would throw, so a second onload is ignored.
         if (!ready_once.exchange(true)) ready.set_value();
         return wh::json(nullptr);
       }},
      {"report", [](const wh::json& args) {
         g_report.set_value(args.at(0));
         return wh::json(nullptr);
       }},
  };
  g_window = wh::create_window(std::move(s));
  // The main thread is given to wh::start, so the benchmarks, which block on answers from the
  // page, run on a thread of their own. They wait for ready because runRoundTrips exists only once
  // the page has loaded.
  std::thread runner([&] {
    ready.get_future().wait();
    benchmark::RunSpecifiedBenchmarks();
    g_window->destroy();
  });
  wh::start(false);
  runner.join();
  benchmark::Shutdown();
  std::fflush(stdout);
  _exit(0);
}
