// Reads through the scripted fake world (the stream's own cost), then on the sound server:
// opening, tone onset until the first non-zero frame is read, and the CPU of capturing while
// players run. The server benchmarks skip themselves without PULSE_SERVER (scripts/bench sets it).
#include <benchmark/benchmark.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "playback_tap/playback_tap_stream.h"
#include "support/fake_process_loopback.h"

namespace {

using qv::playback_tap::PlaybackTapOptions;
using qv::playback_tap::PlaybackTapStream;
using SteadyClock = std::chrono::steady_clock;

// ---- the stream's own cost, over the fake world ----

void BM_ReadEmpty(benchmark::State& state) {
  qv::test::FakeProcessLoopback world;
  qv::win::ScopedProcessLoopbackOverride use(world);
  PlaybackTapStream s;
  for (auto _ : state) benchmark::DoNotOptimize(s.read_available_pcm16());
}
BENCHMARK(BM_ReadEmpty);

void BM_Read20Packets(benchmark::State& state) {
  qv::test::FakeProcessLoopback world;
  qv::win::ScopedProcessLoopbackOverride use(world);
  PlaybackTapStream s;
  qv::test::FakePacket packet;
  packet.frames = 480;
  packet.data.assign(480 * 4, '\x11');
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 20; ++i) world.push_packet(packet);
    state.ResumeTiming();
    std::string pcm = s.read_available_pcm16();
    if (pcm.size() != 20u * 480 * 4) state.SkipWithError("short read");
    benchmark::DoNotOptimize(pcm);
  }
}
BENCHMARK(BM_Read20Packets);

// ---- on the sound server ----

bool have_server(benchmark::State& state) {
  if (std::getenv("PULSE_SERVER") && qv::playback_tap::is_playback_tap_supported()) return true;
  state.SkipWithError("no sound server (PULSE_SERVER unset)");
  return false;
}

pid_t spawn(std::vector<std::string> args) { return qv::test::spawn_program(std::move(args)); }

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// A 10 ms recording of the sink's monitor in a child: an idle null sink otherwise renders 2 s
// ahead and everything that joins it is silent until its clock catches up.
struct Primer {
  pid_t pid = spawn({"parec", "--latency-msec=10", "-d", "qv_game.monitor", "--raw", "/dev/null"});
  Primer() { std::this_thread::sleep_for(std::chrono::milliseconds(2200)); }
  ~Primer() { stop(pid); }
};

std::string tone_file_path(double freq) {
  return std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qv-bench-tone-" +
         std::to_string(getpid()) + "-" + std::to_string(static_cast<int>(freq)) + ".raw";
}

// 30 s of a mono 48 kHz tone, raw S16LE.
std::string tone_file(double freq) {
  std::string path = tone_file_path(freq);
  std::string data;
  for (int i = 0; i < 48000 * 30; ++i) {
    auto v = static_cast<int16_t>(9000 * std::sin(2 * M_PI * freq * i / 48000));
    data += static_cast<char>(v & 0xff);
    data += static_cast<char>((v >> 8) & 0xff);
  }
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

void BM_OpenOnServer(benchmark::State& state) {
  if (!have_server(state)) return;
  for (auto _ : state) {
    PlaybackTapStream s;
    benchmark::DoNotOptimize(s.sample_rate);
  }
}
BENCHMARK(BM_OpenOnServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// A player of our own keeps writing 10 ms blocks, silent until the onset; the time runs until
// the stream (excluding nothing) reads its first non-zero frame.
void BM_ToneOnsetToFirstFrame(benchmark::State& state) {
  if (!have_server(state)) return;
  Primer primer;
  pa_sample_spec sample_spec{PA_SAMPLE_S16LE, 48000, 1};
  pa_buffer_attr attr{static_cast<uint32_t>(-1), 1920, static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                      static_cast<uint32_t>(-1)};
  int err = 0;
  pa_simple* player =
      pa_simple_new(nullptr, "qv-bench-player", PA_STREAM_PLAYBACK, "qv_game", "onset", &sample_spec, nullptr, &attr, &err);
  if (!player) {
    state.SkipWithError("player did not connect");
    return;
  }
  std::atomic<bool> loud{false};
  std::atomic<bool> done{false};
  std::atomic<int64_t> onset_ns{0};
  std::thread writer([&] {
    std::vector<int16_t> quiet(480, 0), tone(480);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
    bool was_loud = false;
    while (!done.load()) {
      bool now_loud = loud.load();
      if (now_loud && !was_loud) onset_ns.store(SteadyClock::now().time_since_epoch().count());
      was_loud = now_loud;
      pa_simple_write(player, now_loud ? tone.data() : quiet.data(), 960, nullptr);
    }
  });
  PlaybackTapOptions options;
  options.exclude_pid = 0;
  std::vector<double> ms;
  {
    PlaybackTapStream s(options);
    for (auto _ : state) {
      state.PauseTiming();
      loud.store(false);
      auto quiet_until = SteadyClock::now() + std::chrono::milliseconds(300);
      while (SteadyClock::now() < quiet_until) {
        s.read_available_pcm16();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      onset_ns.store(0);
      loud.store(true);
      state.ResumeTiming();
      bool heard = false;
      auto give_up = SteadyClock::now() + std::chrono::seconds(2);
      while (!heard && SteadyClock::now() < give_up) {
        std::string pcm = s.read_available_pcm16();
        for (size_t i = 0; i + 1 < pcm.size() && !heard; i += 2) heard = pcm[i] != 0 || pcm[i + 1] != 0;
        if (!heard) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      int64_t at = SteadyClock::now().time_since_epoch().count();
      if (heard && onset_ns.load() != 0) ms.push_back(static_cast<double>(at - onset_ns.load()) / 1e6);
    }
  }
  done.store(true);
  writer.join();
  pa_simple_free(player);
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) {
    state.SkipWithError("the tone was never heard");
    return;
  }
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, static_cast<size_t>(std::ceil(ms.size() * 0.99)) - 1)];
  state.counters["heard"] = static_cast<double>(ms.size());
}
BENCHMARK(BM_ToneOnsetToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

double process_cpu_sec() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// This process's CPU (the mainloop thread and a reader) while N players run. The reader polls
// every 25 ms, as the capture engine's loopback worker does. The sound server hands a monitor
// stream one chunk per piece it mixes, cut at every player's write boundary, and each chunk
// costs a wake-up and a release; so the cost follows how the players write. block_ms 10: each
// player writes 10 ms blocks, the default period of Windows shared-mode audio that games keep
// under Wine, and the frame of browser voice chat. block_ms 0: `pacat --latency-msec=20` left to
// itself, about 2.5 ms writes, a harsher load than those applications make.
void BM_CaptureCpu(benchmark::State& state) {
  if (!have_server(state)) return;
  Primer primer;
  const double freqs[] = {440, 1000, 2500};
  const auto block_ms = state.range(1);
  std::vector<pid_t> players;
  for (int i = 0; i < state.range(0); ++i) {
    std::vector<std::string> args = {"pacat", "--raw", "--format=s16le", "--rate=48000", "--channels=1", "-d", "qv_game"};
    if (block_ms > 0) {
      args.push_back("--latency-msec=" + std::to_string(4 * block_ms));
      args.push_back("--process-time-msec=" + std::to_string(block_ms));
    } else {
      args.push_back("--latency-msec=20");
    }
    args.push_back(tone_file(freqs[i]));
    players.push_back(spawn(std::move(args)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  PlaybackTapOptions options;
  options.exclude_pid = 0;  // the players are our children: the default would leave them out
  double share = 0;
  size_t bytes = 0;
  {
    PlaybackTapStream s(options);
    for (auto _ : state) {
      double cpu0 = process_cpu_sec();
      auto t0 = SteadyClock::now();
      while (SteadyClock::now() - t0 < std::chrono::seconds(5)) {
        bytes += s.read_available_pcm16().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      share = (process_cpu_sec() - cpu0) / std::chrono::duration<double>(SteadyClock::now() - t0).count();
    }
  }
  for (pid_t p : players) stop(p);
  for (int i = 0; i < state.range(0); ++i) unlink(tone_file_path(freqs[i]).c_str());
  state.counters["cpu_percent"] = share * 100;
  state.counters["bytes_read"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CaptureCpu)
    ->ArgNames({"players", "block_ms"})
    ->Args({1, 10})
    ->Args({3, 10})
    ->Args({1, 0})
    ->Args({3, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
