// What the overlay panes cost on their Tk thread: an upkeep run that finds nothing to change, a
// message appended to a panel that already holds many, showing a subtitle, a command posted
// from another thread until it runs, one step of a panel drag or resize; and for the callout
// menu, a hooked press on the listener thread and the player's key until the selection.
// Needs an X display ($DISPLAY, e.g. Xvfb).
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

#include "hud_panes/callout_menu.h"
#include "hud_panes/live_chat_overlay.h"
#include "hud_panes/subtitle_toast.h"
#include "support/hotkey_x11_keys.h"
#include "support/tk_thread.h"

#include <X11/keysym.h>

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

void BM_PanelDragStep(benchmark::State& state) {
  const bool resize = state.range(0) == 1;
  qv::win::TkInterp tk;
  hp::LiveChatOverlay panel(hp::dark_root(tk), no_settings());
  tk.call({"update"});
  if (resize)
    panel._start_resize({0, 0, 500, 500});
  else
    panel._start_move({10, 10, 0, 0});
  int i = 0;
  for (auto _ : state) {
    const int d = (i++ % 2) ? 1 : -1;
    if (resize)
      panel._on_resize({0, 0, 500 + 20 * d, 500 + 10 * d});
    else
      panel._on_move({10 + d, 10 + d, 0, 0});
    tk.call({"update"});  // applies the geometry and takes the server's answers, as the loop would
  }
  state.SetLabel(resize ? "resize" : "move");
}
BENCHMARK(BM_PanelDragStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Keeps the handlers a menu registers, so that a benchmark can call one as the listener would.
class CapturingHooks : public qv::win::KeyboardHookLibrary {
 public:
  std::vector<std::pair<std::string, KeyCallback>> hooks;
  Kind kind() const override { return Kind::Replacement; }
  Handle on_press_key(const std::string& name, KeyCallback cb, bool) override {
    hooks.emplace_back(name, std::move(cb));
    return hooks.size();
  }
  Handle on_release_key(const std::string&, KeyCallback, bool) override { return 0; }
  Handle add_hotkey(const std::string&, std::function<void()>, bool) override { return 0; }
  void unhook(Handle) override {}
  void remove_hotkey(Handle) override {}
  std::optional<std::vector<int>> key_to_scan_codes(const std::string&) override { return std::nullopt; }
  void press(const std::string&) override {}
  void release(const std::string&) override {}
  void send(const std::string&) override {}
  void write(const std::string&) override {}
  ListenerState listener_state() override { return {}; }
};

std::vector<hp::CalloutPair> three_callouts() { return {{"Ash", "ash"}, {"Rush B", "rush b"}, {"Dur", "hold"}}; }

// The listener thread's share of a press on an open menu: the flag and one post. The Tk thread
// is held meanwhile, so the menu stays open and every press takes the posting path.
void BM_HookedPressOnListener(benchmark::State& state) {
  auto hooks = std::make_shared<CapturingHooks>();
  qv::win::ScopedKeyboardHookLibrary use(hooks);
  qv::test::TkThread tk;
  std::unique_ptr<hp::TacticalQuickMenuPopup> menu;
  tk.sync([&](qv::win::TkInterp& in) {
    menu = std::make_unique<hp::TacticalQuickMenuPopup>(hp::dark_root(in), "R6", three_callouts(), nullptr);
    return 0;
  });
  const auto press = hooks->hooks.at(0).second;
  std::promise<void> release;
  std::promise<void> holding;
  auto held = tk.loop().post([&] {
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  const qv::win::KeyboardEvent ev{"1", 0, true};
  for (auto _ : state) press(ev);
  release.set_value();
  (void)held;
  tk.sync([&](qv::win::TkInterp&) {
    menu.reset();
    return 0;
  });
}
BENCHMARK(BM_HookedPressOnListener)->Iterations(100000)->Unit(benchmark::kMicrosecond);

// The player's key (the server's own keyboard) until on_select runs, with the X11 hook library.
void BM_PlayerKeyToSelection(benchmark::State& state) {
  qv::win::ScopedKeyboardHookLibrary use(qv::win::make_x11_keyboard_hook_library());
  qv::test::TkThread tk;
  qv::test::PlayerKeyboard keys;
  std::vector<double> times;
  for (auto _ : state) {
    state.PauseTiming();
    std::promise<void> selected;
    auto done = selected.get_future();
    std::unique_ptr<hp::TacticalQuickMenuPopup> menu;
    tk.sync([&](qv::win::TkInterp& in) {
      menu = std::make_unique<hp::TacticalQuickMenuPopup>(
          hp::dark_root(in), "R6", three_callouts(),
          [&selected](const std::string&, const std::string&) { selected.set_value(); });
      return 0;
    });
    state.ResumeTiming();
    const auto t0 = Clock::now();
    keys.key(XK_2, true);
    done.wait();
    times.push_back(ms_since(t0));
    state.PauseTiming();
    keys.key(XK_2, false);
    tk.sync([&](qv::win::TkInterp&) {
      menu.reset();
      return 0;
    });
    state.ResumeTiming();
  }
  state.counters["p99_ms"] = p99(times);
}
BENCHMARK(BM_PlayerKeyToSelection)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  XInitThreads();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
