// The shipped program's start as a player meets it: exec of qv_parlivo until its window is on the
// display, and until the page-loaded start-up has run (its "app_env_diag" QA record; the first
// state snapshot follows within the same call). Each start has a fresh HOME and runtime folder;
// the window is found by _NET_WM_PID. Needs the services scripts/bench starts.
#include <gtest/gtest.h>
// After gtest: Xlib's macros break gtest.
#include <X11/Xatom.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/process_stats.h"
#include "support/client_program.h"
#include "support/services.h"
#include "support/window_watch_x11.h"

namespace {

namespace fs = std::filesystem;
constexpr int kStarts = 5;

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A viewable, managed top-level window of `pid` (the panes of the overlay are override-redirect).
bool window_of(const qv::test::WindowWatch& watch, pid_t pid) {
  Display* d = watch.display();
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  for (const auto& top : watch.viewable_top_levels()) {
    if (top.attrs.override_redirect) continue;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, top.window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
      const bool ours = format == 32 && n == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
      XFree(data);
      if (ours) return true;
    }
  }
  return false;
}

bool file_has(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), {});
  return all.find(text) != std::string::npos;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void BM_ExecToFirstWindowAndStartUp(benchmark::State& state) {
  const qv::test::WindowWatch watch;
  std::vector<double> window_s, started_s, cpu_at_window_s, cpu_at_started_s;
  int missed = 0;
  for (auto _ : state) {
    for (int i = 0; i < kStarts; ++i) {
      char tmpl[] = "/tmp/qv-start-bench.XXXXXX";
      const std::string root = ::mkdtemp(tmpl) ? tmpl : "";
      if (root.empty()) {
        state.SkipWithError("no temporary folder");
        return;
      }
      const std::string home = root + "/home", run = root + "/xdg";
      fs::create_directories(home);
      ::mkdir(run.c_str(), 0700);
      const std::string qa = home + "/qa.jsonl";
      const double t0 = now_s();
      const pid_t pid = qv::test::spawn_client_program(
          ::getenv("DISPLAY") ? ::getenv("DISPLAY") : "", root + "/stderr.txt",
          {"HOME=" + home, "XDG_RUNTIME_DIR=" + run, "XDG_CONFIG_HOME=" + home + "/.config",
           "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache", "QV_QA_LOG_FILE=" + qa,
           "LOCALAPPDATA"});
      const qv::test::ChildGuard guard{pid};
      double window = 0, started = 0;
      while (now_s() - t0 < 20 && (window == 0 || started == 0)) {
        if (window == 0 && window_of(watch, pid)) {
          window = now_s() - t0;
          cpu_at_window_s.push_back(qv::bench_e2e::cpu_seconds(pid));
        }
        if (started == 0 && file_has(qa, "\"app_env_diag\"")) {
          started = now_s() - t0;
          cpu_at_started_s.push_back(qv::bench_e2e::cpu_seconds(pid));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (window == 0 || started == 0) ++missed;
      if (window > 0) window_s.push_back(window);
      if (started > 0) started_s.push_back(started);
      ::kill(pid, SIGTERM);
      qv::test::wait_exit(pid, 10);
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  }
  state.counters["window_p50_s"] = percentile(window_s, 0.5);
  state.counters["window_max_s"] = percentile(window_s, 1.0);
  state.counters["startup_p50_s"] = percentile(started_s, 0.5);
  state.counters["startup_max_s"] = percentile(started_s, 1.0);
  // The program's own CPU by then (every thread), which the machine's load does not stretch.
  state.counters["cpu_at_window_p50_s"] = percentile(cpu_at_window_s, 0.5);
  state.counters["cpu_at_startup_p50_s"] = percentile(cpu_at_started_s, 0.5);
  state.counters["missed"] = missed;
}

BENCHMARK(BM_ExecToFirstWindowAndStartUp)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const char* s : {"x11", "audio", "keyring", "web"}) {
    if (auto why = qv::test::missing_service(s)) {
      std::printf("client_start_bench: skipped, service %s missing: %s (run under scripts/bench)\n", s, why->c_str());
      return 0;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
