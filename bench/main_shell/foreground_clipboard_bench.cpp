// What a push-to-talk press pays to read the foreground window, and what an in-line delivery
// pays to copy a translation to the clipboard. Needs an X display ($DISPLAY, e.g. Xvfb).
#include <benchmark/benchmark.h>

#include <memory>

#include "main_shell/foreground_window.h"
#include "platform/clipboard.h"
#include "support/fake_x11_client.h"

namespace {

std::unique_ptr<qv::test::FakeX11Client> focused_game() {
  qv::test::FakeX11ClientOptions o;
  o.title = "VALORANT  ";
  o.exe_name = "VALORANT-Win64-Shipping";
  auto game = std::make_unique<qv::test::FakeX11Client>(o);
  qv::test::wait_until_focused(*game);
  return game;
}

void BM_ForegroundWindowInfo(benchmark::State& state) {
  auto game = focused_game();
  for (auto _ : state) {
    auto info = qv::main_shell::get_foreground_window_info("Valorant");
    if (!info.is_game) state.SkipWithError("the fake game is not in front");
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_ForegroundWindowInfo)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ClipboardCopy(benchmark::State& state) {
  const std::string text = "Sola d\xC3\xB6n, A sitesine gidiyorlar \xF0\x9F\x98\x80";
  qv::win::clipboard_copy(text);  // the first copy starts the owner thread
  for (auto _ : state) qv::win::clipboard_copy(text);
}
BENCHMARK(BM_ClipboardCopy)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // The fake X client is this program started again; it never reaches the benchmarks.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
