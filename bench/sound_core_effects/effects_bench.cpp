// Voice presets, the pitch shift and the resampler on spoken-line lengths at 24 kHz, and the
// delay from synthesized bytes to the first frame at a (fake) device through the real queue,
// decoder and "radio" preset.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

#include "sound_core/tts_mp3_fixture.h"
#include "sound_core/tts_output.h"
#include "sound_core/tts_playback.h"
#include "sound_core/voice_effects.h"

namespace qv::sound_core {
namespace {

constexpr int kRate = 24000;

// A voice-like signal: a 140 Hz buzz with harmonics and a slow level change.
std::vector<float> speechlike(double seconds) {
  // The product is truncated to whole samples, so 5 s gives 120000 samples and 15 s gives 360000.
  std::vector<float> v(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < v.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    double s = 0.0;
    // The twelfth harmonic is 1680 Hz, far below the 12 kHz limit of this rate, so nothing folds
    // back. The 1/h weights keep the sum under about 1.86.
    for (int h = 1; h <= 12; ++h) s += std::sin(2.0 * std::numbers::pi * 140.0 * h * t) / h;
    // The level swings between 0.2 and 1.0 three times a second. With the 0.25 factor the peak
    // stays below 0.47, inside the float range of -1 to 1.
    v[i] = static_cast<float>(0.25 * s * (0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 3.0 * t)));
  }
  return v;
}

// The benchmarks pick a preset by its index here, so a change of order or length must be matched
// in their registered arguments.
const char* const kPresets[] = {"normal", "calm", "radio", "deep", "bassboost_troll"};

void BM_ApplyVoiceEffect(benchmark::State& state) {
  const char* preset = kPresets[state.range(0)];
  const auto in = SampleBuffer::mono(speechlike(static_cast<double>(state.range(1))));
  for (auto _ : state) benchmark::DoNotOptimize(apply_voice_effect(in, kRate, preset));
  state.SetLabel(std::string(preset) + ", " + std::to_string(state.range(1)) + " s");
}
BENCHMARK(BM_ApplyVoiceEffect)->ArgsProduct({{0, 1, 2, 3, 4}, {5, 15}})->Unit(benchmark::kMillisecond);

// A spoken line's length is whatever the synthesizer made it: each call here is one of 16
// lengths near 5 s, odd and even, none with only small factors (so none is transformed at
// its own length).
void BM_ApplyVoiceEffectNewLengths(benchmark::State& state) {
  const char* preset = kPresets[state.range(0)];
  const std::vector<float> line = speechlike(5.1);
  std::vector<SampleBuffer> ins;
  // The longest slice is 120001 + 11 * 15 = 120166 samples, which fits in the roughly 122400 that
  // 5.1 s yields. A larger step or more slices needs a longer line.
  for (size_t k = 0; k < 16; ++k) ins.push_back(SampleBuffer::mono(std::vector<float>(line.begin(), line.begin() + 120001 + 11 * k)));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(apply_voice_effect(ins[i++ % ins.size()], kRate, preset));
  state.SetLabel(std::string(preset) + ", about 5 s, new lengths");
}
// Starts at 1, which leaves out "normal".
BENCHMARK(BM_ApplyVoiceEffectNewLengths)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

void BM_PitchShift(benchmark::State& state) {
  // Benchmark arguments are integers, so the ratio is passed in hundredths: 92 becomes 0.92.
  const double ratio = static_cast<double>(state.range(0)) / 100.0;
  const std::vector<float> in = speechlike(static_cast<double>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(_pitch_shift_preserve_len(in, ratio));
  state.SetLabel(std::to_string(state.range(1)) + " s");
}
BENCHMARK(BM_PitchShift)->ArgsProduct({{92, 78}, {5, 15}})->Unit(benchmark::kMillisecond);

void BM_ResampleStereo(benchmark::State& state) {
  const std::vector<float> mono = speechlike(5.0);
  std::vector<float> stereo(mono.size() * 2);
  // Interleaves the same sample into left and right. The buffer then holds twice as many floats as
  // frames, and the frame count passed below is the mono size.
  for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
  const auto in = SampleBuffer::frames_by_channels(std::move(stereo), mono.size(), 2);
  for (auto _ : state) benchmark::DoNotOptimize(_resample_linear(in, 24000, 48000));
}
BENCHMARK(BM_ResampleStereo)->Unit(benchmark::kMillisecond);

// Notes the moment the first frames arrive, then plays nothing.
class FirstFrameOutput : public AudioOutput {
 public:
  std::unique_ptr<OutputStream> open_output(std::optional<int>, int, int) override {
    return std::make_unique<Stream>(*this);
  }
  std::optional<double> default_output_rate(std::optional<int>) override { return 48000.0; }
  // Must run before a job is queued, or wait() would return at once with the previous job's time.
  void arm() {
    std::lock_guard<std::mutex> lock(mu);
    arrived = false;
  }
  // The predicate covers a first write that lands before the wait begins.
  std::chrono::steady_clock::time_point wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return arrived; });
    return at;
  }

 private:
  struct Stream : OutputStream {
    explicit Stream(FirstFrameOutput& o) : out(o) {}
    void start() override {}
    void write_all(const float*, size_t) override {
      std::lock_guard<std::mutex> lock(out.mu);
      // Only the first write after arm() sets the time; later blocks of the same line leave it
      // alone.
      if (!out.arrived) {
        out.at = std::chrono::steady_clock::now();
        out.arrived = true;
        out.cv.notify_all();
      }
    }
    void stop() override {}
    void close() override {}
    FirstFrameOutput& out;
  };
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false;
  std::chrono::steady_clock::time_point at;
};

void BM_BytesToFirstFrame(benchmark::State& state) {
  const std::string mp3 = test::make_mp3(300.0, 5.0, kRate, 0.4);
  FirstFrameOutput output;
  // Declared after output, so the seams are torn down before the object they point to.
  ScopedTtsPlaybackSeams seams(TtsPlaybackSeams{&output, nullptr, nullptr, nullptr});
  for (auto _ : state) {
    output.arm();
    TtsPlaybackJob job;
    job.text = "merhaba";
    job.preset = "radio";
    job.game_device_index = 1;
    job.game_volume = 1.0;
    job.monitor_headphone = false;
    // Returns the ready-made clip, so the measured delay holds a copy of the bytes but no
    // synthesis.
    job.synthesizer = [&mp3](const std::string&, const std::string&) { return mp3; };
    const auto t0 = std::chrono::steady_clock::now();
    play_tts_with_effect_async(std::move(job));
    const auto t1 = output.wait();
    // The end time was taken inside write_all, so the wake-up of this thread is not counted.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    // Lets the rest of the line drain outside the measured time; a leftover write after the next
    // arm() would pass for the new job's first frame.
    wait_tts_queue_idle(10.0);
  }
}
BENCHMARK(BM_BytesToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv::sound_core

BENCHMARK_MAIN();
