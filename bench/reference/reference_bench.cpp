// The signal-analysis and voice-effect calls on the rows the numpy reference times
// (bench/reference/sound_core_reference.py). With QV_BENCH_INPUT_DIR set, each row writes its
// input there (<row>.pcm16: int16 samples; <row>.f32: float samples, frames by channels), so
// both sides time identical inputs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sound_core/clarity.h"
#include "sound_core/fft.h"
#include "sound_core/pcm16.h"
#include "sound_core/segmenter.h"
#include "sound_core/speech_detect.h"
#include "sound_core/voice_effects.h"
#include "sound_core/wav.h"

namespace qv::sound_core {
namespace {

// Does nothing when the variable is unset or empty, so a plain run leaves no files. Otherwise the
// bytes go out raw, in the machine's own byte order and with no header; the reader has to know the
// sample type from the extension and the shape from the row. The stream is a temporary, so the
// file is closed by the end of the statement.
void dump(const std::string& row, const std::string& ext, const void* data, size_t bytes) {
  const char* dir = std::getenv("QV_BENCH_INPUT_DIR");
  if (!dir || !*dir) return;
  std::ofstream(std::string(dir) + "/" + row + ext, std::ios::binary).write(static_cast<const char*>(data),
                                                                          static_cast<std::streamsize>(bytes));
}

// Speech-like int16 audio: a voiced buzz with harmonics, a slow level change and noise.
std::string speech_pcm(size_t n, double rate, unsigned seed = 7) {
  // The generator is seeded afresh on each call, so the same n, rate and seed give the same
  // samples within one build.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 400.0);
  std::string out(2 * n, '\0');
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    double s = 0.0;
    // Harmonics of 140 Hz up to the 12th, at 1680 Hz, each weaker by 1/h.
    for (int h = 1; h <= 12; ++h) s += std::sin(2.0 * std::numbers::pi * 140.0 * h * t) / h;
    // The level factor swings between 0.2 and 1.0 three times a second.
    s = 7000.0 * s * (0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 3.0 * t)) + noise(rng);
    // The clamp must come before the cast: converting a double outside the int16 range is
    // undefined behaviour.
    const auto v = static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
    detail::put_pcm16(out.data() + 2 * i, v);
  }
  return out;
}

// The same signal as speech_pcm, brought to floats from -1.0 up to just under 1.0: -32768 becomes
// -1.0 and 16384 becomes 0.5.
std::vector<float> speech_float(size_t n, double rate, unsigned seed = 7) {
  const std::string pcm = speech_pcm(n, rate, seed);
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(detail::pcm16_at(pcm.data() + 2 * i)) / 32768.0f;
  return v;
}

// Makes a row's input and dumps it under the row's name, so that name must be unique among the
// rows or one file overwrites another.
std::string pcm_row(const std::string& row, size_t n, double rate) {
  std::string pcm = speech_pcm(n, rate);
  dump(row, ".pcm16", pcm.data(), pcm.size());
  return pcm;
}

// One run of frames * channels samples is generated, so with two channels they hold different
// samples of one signal, not copies of each other.
std::vector<float> float_row(const std::string& row, size_t frames, size_t channels, double rate) {
  std::vector<float> v = speech_float(frames * channels, rate);
  dump(row, ".f32", v.data(), v.size() * sizeof(float));
  return v;
}

// The library may call a benchmark function several times while it settles the iteration count.
// Input is made and dumped ahead of the loop, so it stays out of the timing, and a repeated call
// writes the same bytes again.
void Rms(benchmark::State& state, const std::string& row, size_t n) {
  const std::string pcm = pcm_row(row, n, 16000);
  for (auto _ : state) benchmark::DoNotOptimize(compute_pcm16_rms(pcm));
}
// The capture name only labels the benchmark and does not reach the function, hence the row name
// again as a string. 640 samples at 16 kHz are 40 ms, 160000 are 10 s.
BENCHMARK_CAPTURE(Rms, rms_640, "rms_640", 640);
BENCHMARK_CAPTURE(Rms, rms_4096, "rms_4096", 4096);
BENCHMARK_CAPTURE(Rms, rms_10s, "rms_10s", 160000);

void Wav(benchmark::State& state, const std::string& row) {
  const std::string pcm = pcm_row(row, 160000, 16000);
  for (auto _ : state) benchmark::DoNotOptimize(pcm16_to_wav_bytes(pcm, 16000, 1));
}
BENCHMARK_CAPTURE(Wav, wav_10s, "wav_10s");

void Speech(benchmark::State& state, const std::string& row, size_t n, double rate) {
  const std::string pcm = pcm_row(row, n, rate);
  for (auto _ : state) benchmark::DoNotOptimize(is_speech_frame(pcm, rate, 300));
}
BENCHMARK_CAPTURE(Speech, speech_640_16k, "speech_640_16k", 640, 16000);
BENCHMARK_CAPTURE(Speech, speech_4096_48k, "speech_4096_48k", 4096, 48000);

void Clarity(benchmark::State& state, const std::string& row, size_t n, double rate) {
  const std::string pcm = pcm_row(row, n, rate);
  for (auto _ : state) benchmark::DoNotOptimize(enhance_pcm16_speech_clarity(pcm, rate));
}
BENCHMARK_CAPTURE(Clarity, clarity_3s_16k, "clarity_3s_16k", 48000, 16000)->Unit(benchmark::kMicrosecond);
// 47981 is prime and only 19 samples short of the 3 s row, so a transform at exactly this length
// cannot be split into small factors as one of 48000 can.
BENCHMARK_CAPTURE(Clarity, clarity_prime_16k, "clarity_prime_16k", 47981, 16000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Clarity, clarity_10s_16k, "clarity_10s_16k", 160000, 16000)->Unit(benchmark::kMicrosecond);

void Bands(benchmark::State& state, const std::string& row, size_t n) {
  // The WAV is built before the loop, so wrapping is not timed; the dumped file holds the bare
  // samples without the header.
  const std::string wav = pcm16_to_wav_bytes(pcm_row(row, n, 48000), 48000, 1);
  for (auto _ : state) benchmark::DoNotOptimize(compute_wav_speech_band_metrics(wav));
}
BENCHMARK_CAPTURE(Bands, bands_1s_48k, "bands_1s_48k", 48000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Bands, bands_4_2s_48k, "bands_4_2s_48k", 201600)->Unit(benchmark::kMicrosecond);

// One voiced 40 ms chunk at 16 kHz into a segmenter that is collecting (never flushes: the
// chunks are voiced and the utterance limit is far).
void Segment(benchmark::State& state, const std::string& row, bool adaptive) {
  const std::string chunk = pcm_row(row, 640, 16000);
  UtteranceSegmenterOptions o;
  o.sample_rate = 16000;
  o.rms_threshold = 300;
  o.chunk_sec = 0.04;
  // Far beyond the 80 s that can collect between two resets, so the length limit does not end the
  // utterance.
  o.max_utterance_sec = 1e9;
  o.adaptive_noise_floor = adaptive;
  UtteranceSegmenter seg(o);
  size_t steps = 0;
  for (auto _ : state) {
    // 0.04 s is the chunk's real length, 640 / 16000, and agrees with chunk_sec above; change them
    // together.
    benchmark::DoNotOptimize(seg.process_chunk(chunk, 0.04));
    // 2000 chunks of 1280 bytes come to 2.56 MB. The reset runs with the clock stopped, so its
    // cost is not charged to a chunk.
    if (++steps == 2000) {  // keep the collected utterance small
      state.PauseTiming();
      seg.reset();
      steps = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK_CAPTURE(Segment, segment_plain, "segment_plain", false);
BENCHMARK_CAPTURE(Segment, segment_adaptive, "segment_adaptive", true);

// Times a preset on three seconds of audio. The input buffer is const and built once, so each
// iteration starts from the same samples.
void Effect(benchmark::State& state, const std::string& row, const char* preset, size_t channels, int rate) {
  const size_t frames = static_cast<size_t>(3 * rate);
  std::vector<float> v = float_row(row, frames, channels, rate);
  // float_row has already dumped the samples, so v can be moved from here; only the chosen branch
  // runs.
  const SampleBuffer in =
      channels == 1 ? SampleBuffer::mono(std::move(v)) : SampleBuffer::frames_by_channels(std::move(v), frames, channels);
  for (auto _ : state) benchmark::DoNotOptimize(apply_voice_effect(in, rate, preset));
}
BENCHMARK_CAPTURE(Effect, fx_normal, "fx_normal", "normal", 1, 24000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Effect, fx_calm, "fx_calm", "calm", 1, 24000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Effect, fx_deep, "fx_deep", "deep", 1, 24000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Effect, fx_radio, "fx_radio", "radio", 1, 24000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Effect, fx_bassboost_troll, "fx_bassboost_troll", "bassboost_troll", 1, 24000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Effect, fx_deep_stereo_44k, "fx_deep_stereo_44k", "deep", 2, 44100)->Unit(benchmark::kMicrosecond);

// 72000 samples are 3 s at 24 kHz.
void Pitch(benchmark::State& state, const std::string& row, double ratio) {
  const std::vector<float> v = float_row(row, 72000, 1, 24000);
  for (auto _ : state) benchmark::DoNotOptimize(_pitch_shift_preserve_len(v, ratio));
}
BENCHMARK_CAPTURE(Pitch, pitch_078, "pitch_078", 0.78)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Pitch, pitch_092, "pitch_092", 0.92)->Unit(benchmark::kMicrosecond);

// Three seconds at the source rate, so the input size follows src: 72000 frames at 24000, 132300
// at 44100.
void Resample(benchmark::State& state, const std::string& row, size_t channels, int src, int dst) {
  const size_t frames = static_cast<size_t>(3 * src);
  std::vector<float> v = float_row(row, frames, channels, src);
  const SampleBuffer in =
      channels == 1 ? SampleBuffer::mono(std::move(v)) : SampleBuffer::frames_by_channels(std::move(v), frames, channels);
  for (auto _ : state) benchmark::DoNotOptimize(_resample_linear(in, src, dst));
}
// 24000 to 48000 is an exact doubling; 44100 to 48000 is the uneven ratio 160/147.
BENCHMARK_CAPTURE(Resample, resample_mono, "resample_mono", 1, 24000, 48000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Resample, resample_stereo, "resample_stereo", 2, 44100, 48000)->Unit(benchmark::kMicrosecond);

// The floors the rows are held against: the transforms a row needs at its length with their
// plans kept (forward, and inverse where the row filters), plus one pass over the samples.
void Floor(benchmark::State& state, size_t n, bool inverse, size_t pass_floats) {
  // n of 0 means no transform: fft stays empty and the loop times the copy alone. Building it here
  // keeps the planning cost out of the timing.
  std::optional<RealFft> fft;
  if (n > 0) fft.emplace(n, inverse);
  std::vector<float> src(pass_floats, 0.25f), dst(pass_floats);
  // Filled once and not again inside the loop; with n of 0 the body never runs, so the empty
  // optional is not touched.
  for (size_t i = 0; i < n; ++i) fft->real()[i] = static_cast<double>(i % 97) * 0.01;
  for (auto _ : state) {
    std::copy(src.begin(), src.end(), dst.begin());
    benchmark::DoNotOptimize(dst.data());
    if (!fft) continue;
    fft->forward();
    if (inverse) fft->inverse();
    benchmark::DoNotOptimize(fft->real());
  }
}
BENCHMARK_CAPTURE(Floor, floor_fx_3s_24k, 72000, true, 72000)->Unit(benchmark::kMicrosecond);
// The transform length is the frame count, 3 * 44100 = 132300, while the pass covers both
// channels, 264600 floats.
BENCHMARK_CAPTURE(Floor, floor_fx_stereo_44k, 132300, true, 264600)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Floor, floor_clarity_3s_16k, 48000, true, 48000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Floor, floor_clarity_10s_16k, 160000, true, 160000)->Unit(benchmark::kMicrosecond);
// Forward only, since the band row measures and does not filter.
BENCHMARK_CAPTURE(Floor, floor_bands_1s_48k, 48000, false, 48000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Floor, floor_pass_72000, 0, false, 72000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Floor, floor_pass_144000, 0, false, 144000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qv::sound_core

// Stands outside the namespaces because it defines main, which must be global.
BENCHMARK_MAIN();
