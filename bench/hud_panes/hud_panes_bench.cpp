// What the overlay panes cost on their Tk thread: an upkeep run that finds nothing to change, a
// message appended to a panel that already holds many, showing a subtitle, and a command posted
// from another thread until it runs. Needs an X display ($DISPLAY, e.g. Xvfb).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <vector>

#include "hud_panes/live_chat_overlay.h"
#include "hud_panes/subtitle_toast.h"
#include "support/tk_thread.h"

namespace {

namespace hp = qv::hud_panes;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double p99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.99))];
}

// Resident memory of the process, after handing freed heap back.
double heap_kb() {
  malloc_trim(0);
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

std::shared_ptr<const qv::json> no_settings() { return std::make_shared<const qv::json>(qv::json::object()); }

void BM_PanelUpkeepNothingChanged(benchmark::State& state) {
  qv::win::TkInterp tk;
  hp::LiveChatOverlay panel(hp::dark_root(tk), no_settings());
  tk.call({"update"});
  panel._enforce_win32_topmost(false);  // styled once, forced
  Display* d = XOpenDisplay(nullptr);
  Window root = 0, wrapper = 0, *kids = nullptr;
  unsigned int n = 0;
  XQueryTree(d, panel.winfo_id(), &root, &wrapper, &kids, &n);
  if (kids) XFree(kids);
  XSelectInput(d, wrapper, PropertyChangeMask);
  XSync(d, False);
  for (auto _ : state) {
    hp::apply_win32_overlay_window(panel, false, {.opacity = panel.opacity(), .show = true, .force_style = false});
  }
  XSync(d, False);
  int writes = 0;
  while (XPending(d)) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == PropertyNotify) ++writes;
  }
  XCloseDisplay(d);
  state.counters["property_writes"] = writes;
}
BENCHMARK(BM_PanelUpkeepNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_AddMessageToAFullPanel(benchmark::State& state) {
  const auto held = static_cast<int>(state.range(0));
  qv::win::TkInterp tk;
  hp::LiveChatOverlay panel(hp::dark_root(tk), no_settings());
  tk.call({"update"});
  const double before = heap_kb();
  for (int i = 0; i < held; ++i) {
    panel.add_message("[Takım]", "rotate B they're pushing mid " + std::to_string(i),
                      "B'ye dönün, ortadan bastırıyorlar \xF0\x9F\x8E\xAF");
  }
  tk.call({"update"});
  const double after = heap_kb();
  state.counters["lines"] =
      static_cast<double>(tk.call_int({panel.textbox().text_path(), "count", "-lines", "1.0", "end"}));
  std::vector<double> times;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    panel.add_message("[Takım]", "one more", "bir tane daha");
    tk.call({"update", "idletasks"});
    times.push_back(ms_since(t0));
  }
  state.counters["p99_ms"] = p99(times);
  state.counters["rss_kb_per_1k_blocks"] = (after - before) * 1000.0 / held;
}
// One run per size (a second run would reuse the first one's freed memory and hide the growth).
BENCHMARK(BM_AddMessageToAFullPanel)->Arg(1000)->Arg(10000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_ToastDisplayNow(benchmark::State& state) {
  qv::win::TkInterp tk;
  hp::GhostSubtitleToast toast(hp::dark_root(tk));
  const std::string long_text(300, 'x');
  int i = 0;
  std::vector<double> times;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    toast._display_now("[Ash]", i % 2 ? "short" : long_text, i % 2 ? "kısa" : long_text, 0.85);
    times.push_back(ms_since(t0));
    ++i;
  }
  state.counters["p99_ms"] = p99(times);
}
BENCHMARK(BM_ToastDisplayNow)->Unit(benchmark::kMicrosecond);

void BM_PostUntilItRuns(benchmark::State& state) {
  qv::test::TkThread tk;
  const qv::win::LoopHandle loop = tk.loop();
  std::vector<double> times;
  for (auto _ : state) {
    std::promise<void> ran;
    auto done = ran.get_future();
    const auto t0 = Clock::now();
    loop.post([&ran] { ran.set_value(); });
    done.wait();
    times.push_back(ms_since(t0));
  }
  state.counters["p99_ms"] = p99(times);
}
BENCHMARK(BM_PostUntilItRuns)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  XInitThreads();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
