// The capture engine's hot paths: the audio callback per 1024-frame block, the read of a
// 12 s take at 48 kHz that the stop does under _mic_lock, stop -> on_mic_utterance with the
// clarity filter on, and the device listing once warm (the real sound server).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "relay_kit/ring_buffer.h"
#include "sound_core/audio_devices.h"
#include "sound_core/capture_engine.h"

namespace {

using namespace qv::sound_core;
using SteadyClock = std::chrono::steady_clock;

// A backend whose one stream hands its callback to the benchmark.
class CallbackBackend final : public AudioBackend {
 public:
  RawInputCallback callback;
  std::vector<AudioDeviceInfo> devices() override { return {input_info(0)}; }
  std::optional<AudioDeviceInfo> default_input() override { return input_info(0); }
  AudioDeviceInfo input_info(std::optional<int>) override {
    AudioDeviceInfo d;
    d.name = "Bench Mic";
    d.max_input_channels = 1;
    d.default_sample_rate = 48000;
    return d;
  }
  std::unique_ptr<AudioInputStream> open_input(std::optional<int>, int, RawInputCallback cb) override {
    callback = std::move(cb);
    struct Stream final : AudioInputStream {
      void start() override {}
      void stop() override {}
      void close() override {}
    };
    return std::make_unique<Stream>();
  }
};

std::vector<int16_t> speechlike(size_t n, double rate) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    s[i] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 220 * t) + 1500 * std::sin(2 * M_PI * 1100 * t));
  }
  return s;
}

std::shared_ptr<LiveAudioCaptureEngine> engine_at_48k(LiveAudioCaptureEngine::UtteranceCallback on_utt = {}) {
  LiveAudioCaptureEngine::Options o;
  o.ring_buffer = std::make_shared<qv::relay_kit::AudioRingBuffer>();
  o.sample_rate = 48000;
  o.on_mic_utterance = std::move(on_utt);
  return LiveAudioCaptureEngine::create(o);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_AudioCallbackBlock1024(benchmark::State& state) {
  CallbackBackend backend;
  ScopedAudioBackendOverride use(backend);
  auto engine = engine_at_48k();
  engine->start_mic_capture(true);  // with the auto-stop queue: the callback's full path
  const std::vector<int16_t> block = speechlike(1024, 48000);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t = SteadyClock::now();
    backend.callback(block.data(), block.size());
    us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t).count());
    // The ring keeps 120 s; start a fresh take now and then so overflow does not dominate.
    if (us.size() % 4096 == 0) {
      state.PauseTiming();
      engine->stop_mic_capture();
      engine->start_mic_capture(true);
      state.ResumeTiming();
    }
  }
  engine->stop_mic_capture();
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
}
BENCHMARK(BM_AudioCallbackBlock1024)->Iterations(40000);

// What the stop does while it holds _mic_lock, beside a few field writes: one read of the
// whole take out of the ring buffer.
void BM_StopLockedReadOf12sTake48k(benchmark::State& state) {
  qv::relay_kit::AudioRingBuffer ring;
  const std::vector<int16_t> take = speechlike(12 * 48000, 48000);
  ring.write_from_callback(take.data(), take.size() * 2);
  for (auto _ : state) benchmark::DoNotOptimize(ring.read_available());
}
BENCHMARK(BM_StopLockedReadOf12sTake48k)->Unit(benchmark::kMillisecond);

void BM_StopToUtterance12sTake48kFiltered(benchmark::State& state) {
  CallbackBackend backend;
  ScopedAudioBackendOverride use(backend);
  SteadyClock::time_point delivered;
  auto engine = engine_at_48k([&](const std::string&, double) { delivered = SteadyClock::now(); });
  const std::vector<int16_t> take = speechlike(12 * 48000, 48000);
  for (auto _ : state) {
    state.PauseTiming();
    engine->start_mic_capture();
    for (size_t i = 0; i < take.size(); i += 1024) {
      backend.callback(take.data() + i, std::min<size_t>(1024, take.size() - i));
    }
    state.ResumeTiming();
    const auto t = SteadyClock::now();
    engine->stop_mic_capture();
    state.SetIterationTime(std::chrono::duration<double>(delivered - t).count());
  }
}
BENCHMARK(BM_StopToUtterance12sTake48kFiltered)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The real backend and binding; the figure is the calls after the first.
void BM_ListAudioDevicesWarm(benchmark::State& state) {
  benchmark::DoNotOptimize(list_audio_devices_detailed());
  for (auto _ : state) benchmark::DoNotOptimize(list_audio_devices_detailed());
}
BENCHMARK(BM_ListAudioDevicesWarm)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
