// The device layer against the test sound server: one listing with the services' sinks and with
// 20 sinks and 20 microphone-like sources, opening and starting an output stream on a named sink
// (the cable), and the stop and close of a microphone stream. Needs PULSE_SERVER (scripts/bench
// starts the services).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sound_core/audio_devices.h"
#include "sound_core/tts_output.h"

namespace qv::sound_core {
namespace {

// Runs a fixed pactl command and answers its first line (a module index for load-module).
std::string pactl(const std::string& args) {
  std::string out;
  if (FILE* p = popen(("pactl " + args).c_str(), "r")) {  // bench-made arguments only
    char line[256];
    if (std::fgets(line, sizeof line, p)) out = line;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Extra null sinks and extra sources (remapped from qv_game's monitor) for the scope.
class ExtraDevices {
 public:
  ExtraDevices(int sinks, int sources) {
    for (int i = 0; i < sinks; ++i) {
      modules_.push_back(pactl("load-module module-null-sink sink_name=qv_bench_sink" + std::to_string(i)));
    }
    for (int i = 0; i < sources; ++i) {
      modules_.push_back(
          pactl("load-module module-remap-source master=qv_game.monitor source_name=qv_bench_src" + std::to_string(i)));
    }
  }
  ~ExtraDevices() {
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
      if (!it->empty()) pactl("unload-module " + *it);
    }
  }

 private:
  std::vector<std::string> modules_;
};

void BM_ListAudioDevices(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("no test sound server (PULSE_SERVER)");
    return;
  }
  const AudioDeviceLists before = list_audio_devices_detailed();
  const auto wanted = static_cast<int>(state.range(0));
  const auto missing = [&](size_t have) { return std::max(0, wanted - static_cast<int>(have)); };
  ExtraDevices added(missing(before.outputs.size()), missing(before.inputs.size()));
  AudioDeviceLists lists;
  for (auto _ : state) {
    lists = list_audio_devices_detailed();
    benchmark::DoNotOptimize(lists);
  }
  state.counters["inputs"] = static_cast<double>(lists.inputs.size());
  state.counters["outputs"] = static_cast<double>(lists.outputs.size());
  state.counters["loopbacks"] = static_cast<double>(lists.loopbacks.size());
}
BENCHMARK(BM_ListAudioDevices)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenAndStartOutputOnCable(benchmark::State& state) {
  std::optional<int> cable;
  for (const auto& [index, label] : list_audio_devices_detailed().outputs) {
    if (label == "[" + std::to_string(index) + "] qv_cable") cable = index;
  }
  if (!cable) {
    state.SkipWithError("no qv_cable among the outputs");
    return;
  }
  const int rate = static_cast<int>(tts_audio_output().default_output_rate(cable).value_or(48000.0));
  for (auto _ : state) {
    std::unique_ptr<OutputStream> s = tts_audio_output().open_output(cable, rate, 1);
    s->start();
    state.PauseTiming();
    const std::vector<float> quiet(480, 0.0f);
    s->write_all(quiet.data(), quiet.size());
    s->stop();
    s->close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenAndStartOutputOnCable)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// The end of a take's stream: stop and close of a started microphone stream (the default source).
void BM_MicStopAndClose(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("no test sound server (PULSE_SERVER)");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto s = audio_backend().open_input(std::nullopt, 48000, [](const int16_t*, size_t) {});
    s->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    state.ResumeTiming();
    s->stop();
    s->close();
  }
}
BENCHMARK(BM_MicStopAndClose)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv::sound_core
