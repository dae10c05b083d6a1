// Per-call cost of the signal analysis, and its share of the audio's real time
// ("rt_share": CPU seconds per second of audio; 0.01 is 1%).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sound_core/clarity.h"
#include "sound_core/pcm16.h"
#include "sound_core/segmenter.h"
#include "sound_core/speech_detect.h"
#include "sound_core/test_signals.h"
#include "sound_core/wav.h"

namespace qv::sound_core {
namespace {

// Speech-like test audio: a voiced tone with noise on it.
std::string speechy(size_t n, double rate) {
  std::string tone = test::sine_pcm(440, rate, n, 4000, 0.3);
  const std::string noise = test::gaussian_pcm(n, 400, 11);
  for (size_t i = 0; i + 1 < tone.size(); i += 2) {
    const int s = int16_t(uint16_t(uint8_t(tone[i]) | (uint8_t(tone[i + 1]) << 8))) +
                  int16_t(uint16_t(uint8_t(noise[i]) | (uint8_t(noise[i + 1]) << 8)));
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(s, -32768, 32767)));
    tone[i] = static_cast<char>(u & 0xFF);
    tone[i + 1] = static_cast<char>(u >> 8);
  }
  return tone;
}

void set_share(benchmark::State& state, double audio_sec) {
  state.counters["rt_share"] =
      benchmark::Counter(audio_sec, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Pcm16Rms(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  const std::string pcm = speechy(bytes / 2, 16000);
  for (auto _ : state) benchmark::DoNotOptimize(compute_pcm16_rms(pcm));
  set_share(state, bytes / 2 / 16000.0);
}
BENCHMARK(BM_Pcm16Rms)->Arg(1280)->Arg(3840)->Arg(8192);

void BM_IsSpeechFrame(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const double rate = static_cast<double>(state.range(1));
  const std::string pcm = speechy(n, rate);
  for (auto _ : state) benchmark::DoNotOptimize(is_speech_frame(pcm, rate, 300));
  set_share(state, n / rate);
}
BENCHMARK(BM_IsSpeechFrame)->Args({640, 16000})->Args({4096, 48000});

// One 40 ms chunk per iteration, half voiced, half silent, over a hands-free segmenter.
void BM_ProcessChunk(benchmark::State& state) {
  const std::string voiced = speechy(640, 16000);
  const std::string silent(1280, '\0');
  UtteranceSegmenterOptions o;
  o.sample_rate = 16000;
  o.rms_threshold = 300;
  o.chunk_sec = 0.04;
  o.max_utterance_sec = 10.0;
  o.adaptive_noise_floor = state.range(0) != 0;
  UtteranceSegmenter seg(o);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(seg.process_chunk((i++ / 25) % 2 ? silent : voiced, 0.04));
  }
  set_share(state, 0.04);
}
BENCHMARK(BM_ProcessChunk)->Arg(0)->Arg(1);

void BM_Clarity(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const double rate = static_cast<double>(state.range(1));
  const std::string pcm = speechy(n, rate);
  for (auto _ : state) benchmark::DoNotOptimize(enhance_pcm16_speech_clarity(pcm, rate));
  set_share(state, n / rate);
}
// 3 s takes at 48 kHz of a smooth, a prime and an awkward length (a take's length is whatever
// the release makes it), then 3 s and 12 s at 16 kHz, 12 s at 48 kHz and a prime near 12 s.
BENCHMARK(BM_Clarity)
    ->Args({144000, 48000})
    ->Args({143999, 48000})
    ->Args({144001, 48000})
    ->Args({48000, 16000})
    ->Args({192000, 16000})
    ->Args({576000, 48000})
    ->Args({191999, 16000})
    ->Unit(benchmark::kMillisecond);

void BM_SpeechBandMetrics(benchmark::State& state) {
  const size_t n = 201600;  // 4.2 s at 48 kHz
  const std::string wav = pcm16_to_wav_bytes(speechy(n, 48000), 48000);
  for (auto _ : state) benchmark::DoNotOptimize(compute_wav_speech_band_metrics(wav));
  set_share(state, 4.2);
}
BENCHMARK(BM_SpeechBandMetrics)->Unit(benchmark::kMillisecond);

// A loopback clip's length is whatever the silence timeout made it: each call here is one of
// 16 lengths near 4.2 s, odd and even, none with only small factors.
void BM_SpeechBandMetricsNewLengths(benchmark::State& state) {
  const std::string pcm = speechy(202000, 48000);
  std::vector<std::string> wavs;
  for (size_t k = 0; k < 16; ++k) wavs.push_back(pcm16_to_wav_bytes(pcm.substr(0, 2 * (201601 + 11 * k)), 48000));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(compute_wav_speech_band_metrics(wavs[i++ % wavs.size()]));
  set_share(state, 4.2);
}
BENCHMARK(BM_SpeechBandMetricsNewLengths)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv::sound_core

BENCHMARK_MAIN();
