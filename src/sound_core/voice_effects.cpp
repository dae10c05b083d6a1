#include "sound_core/voice_effects.h"

// The same figures on every build: no multiply-add fusion in the numerics below (for g++ the
// build sets -ffp-contract=off on this file; a pragma would also stop std::min/std::max from
// being inlined into the sample loops).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include "common/unicode.h"
#include "sound_core/avx2_clones.h"
#include "sound_core/derived_cache.h"
#include "sound_core/fft.h"
#include "sound_core/saturation.h"

namespace qv::sound_core {
namespace detail {
namespace {

struct Band {
  double lo;
  bool lo_inclusive;
  double hi;  // +inf: no upper edge
  bool hi_inclusive;
  float gain;
  bool contains(double f) const {
    const bool above = lo_inclusive ? f >= lo : f > lo;
    const bool below = hi_inclusive ? f <= hi : f < hi;
    return above && below;
  }
};

constexpr double kInf = HUGE_VAL;

}  // namespace

std::vector<float> gain_table(GainRule rule, size_t n, int sr) {
  const size_t bins = n / 2 + 1;
  // Bin spacing as the frequency axis of a real transform states it: 1 / (n * (1 / sr)). Which
  // side of a band edge a bin lands on depends on exactly this expression.
  const double spacing = 1.0 / (static_cast<double>(n) * (1.0 / static_cast<double>(sr)));
  std::vector<Band> bands;
  float base = 1.0f;
  switch (rule) {
    case GainRule::calm_eq:
      bands = {{140.0, true, 420.0, true, 1.45f}, {1800.0, false, 3600.0, true, 0.35f}, {3600.0, false, kInf, true, 0.08f}};
      break;
    case GainRule::deep_warm:
      bands = {{65.0, true, 280.0, true, 2.6f}, {280.0, false, 700.0, true, 1.35f}, {2800.0, false, kInf, true, 0.38f}};
      break;
    case GainRule::radio_mask:
      base = 0.0f;
      bands = {{450.0, true, 2400.0, true, 1.0f}};
      break;
    case GainRule::radio_hiss:
      base = 0.0f;
      bands = {{550.0, true, 2300.0, true, 1.0f}};
      break;
    case GainRule::bassboost_boomy:
      bands = {{45.0, true, 340.0, true, 6.8f}, {340.0, false, 950.0, true, 2.4f}};
      break;
  }
  std::vector<float> gains(bins, base);
  for (size_t k = 0; k < bins; ++k) {
    const double f = static_cast<double>(k) * spacing;
    for (const Band& b : bands) {
      if (b.contains(f)) gains[k] = b.gain;
    }
  }
  return gains;
}

// Four lanes where the processor has them; each lane does the scalar code's operations in its
// order (no fused multiply-add in either clone), so both give the same floats.
QV_AVX2_CLONES void saturate(const float* in, float* out, size_t n, float drive,
                                                                 float level) {
  for (size_t i = 0; i < n; ++i) {
    const float t = drive * in[i];
    out[i] = static_cast<float>(tanh_double(static_cast<double>(t))) * level;
  }
}

long long round_half_even(double x) { return static_cast<long long>(std::nearbyint(x)); }

namespace {

// Positions j0 <= j < j1, each x = j * step below the last index, so k + 1 is a valid index.
void interpolate_run(const float* src, size_t stride, float* out, size_t out_stride, size_t j0, size_t j1,
                     double step) {
  for (size_t j = j0; j < j1; ++j) {
    const double x = static_cast<double>(static_cast<int64_t>(j)) * step;
    const auto k = static_cast<int64_t>(x);  // 0 <= x < 2^63: the same index, a cheaper conversion
    const double a = src[static_cast<size_t>(k) * stride];
    const double b = src[static_cast<size_t>(k + 1) * stride];
    out[j * out_stride] = static_cast<float>(a + (x - static_cast<double>(k)) * (b - a));
  }
}

#if defined(__x86_64__)
// The same run four positions at a time, the same operations on each: the index by truncation
// (x < 2^31 here), both neighbours gathered, the difference and the sum in double.
__attribute__((target("avx2"))) void interpolate_run_avx2(const float* src, size_t src_len, size_t stride, float* out,
                                                          size_t out_stride, size_t j0, size_t j1, double step) {
  const __m256d steps = _mm256_set1_pd(step);
  const __m128i strides = _mm_set1_epi32(static_cast<int>(stride));
  const float* next = src + stride;
  __m256d jd = _mm256_setr_pd(static_cast<double>(j0), static_cast<double>(j0 + 1), static_cast<double>(j0 + 2),
                              static_cast<double>(j0 + 3));
  const __m256d four = _mm256_set1_pd(4.0);
  size_t j = j0;
  for (; j + 4 <= j1; j += 4) {
    const __m256d x = _mm256_mul_pd(jd, steps);
    const __m128i k = _mm256_cvttpd_epi32(x);
    __m128 a4;
    __m128 b4;
    const auto k0 = static_cast<size_t>(_mm_cvtsi128_si32(k));
    if (stride == 1 && k0 + 8 <= src_len && static_cast<size_t>(_mm_extract_epi32(k, 3)) - k0 < 7) {
      // The four neighbours' pairs lie in the eight samples from k0 (a step of at most about 2):
      // one load and two permutes instead of two gathers, which are slow on some processors.
      const __m256 window = _mm256_loadu_ps(src + k0);
      const __m128i rel = _mm_sub_epi32(k, _mm_set1_epi32(static_cast<int>(k0)));
      const __m256i rel8 = _mm256_castsi128_si256(rel);
      a4 = _mm256_castps256_ps128(_mm256_permutevar8x32_ps(window, rel8));
      b4 = _mm256_castps256_ps128(_mm256_permutevar8x32_ps(window, _mm256_add_epi32(rel8, _mm256_set1_epi32(1))));
    } else {
      const __m128i idx = stride == 1 ? k : _mm_mullo_epi32(k, strides);
      a4 = _mm_i32gather_ps(src, idx, 4);
      b4 = _mm_i32gather_ps(next, idx, 4);
    }
    const __m256d a = _mm256_cvtps_pd(a4);
    const __m256d b = _mm256_cvtps_pd(b4);
    const __m256d frac = _mm256_sub_pd(x, _mm256_cvtepi32_pd(k));
    const __m128 v = _mm256_cvtpd_ps(_mm256_add_pd(a, _mm256_mul_pd(frac, _mm256_sub_pd(b, a))));
    if (out_stride == 1) {
      _mm_storeu_ps(out + j, v);
    } else {
      alignas(16) float lanes[4];
      _mm_store_ps(lanes, v);
      for (size_t l = 0; l < 4; ++l) out[(j + l) * out_stride] = lanes[l];
    }
    jd = _mm256_add_pd(jd, four);
  }
  interpolate_run(src, stride, out, out_stride, j, j1, step);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

void interpolate_evenly(const float* src, size_t src_len, size_t stride, float* out, size_t count,
                        size_t out_stride) {
  if (count == 0) return;
  if (count == 1 || src_len == 1) {
    for (size_t j = 0; j < count; ++j) out[j * out_stride] = src[0];
    return;
  }
  const size_t last_index = src_len - 1;
  const double last = static_cast<double>(last_index);
  const double step = last / static_cast<double>(count - 1);
  // x = j * step rises with j; the positions before `inner` lie below the last index. The last
  // position is the last sample exactly, as are any rounded up onto it.
  size_t inner = count - 1;
  while (inner > 0 && static_cast<double>(inner - 1) * step >= last) --inner;
#if defined(__x86_64__)
  if (has_avx2() && src_len <= static_cast<size_t>(INT32_MAX) / stride) {
    interpolate_run_avx2(src, src_len, stride, out, out_stride, 0, inner, step);
  } else {
    interpolate_run(src, stride, out, out_stride, 0, inner, step);
  }
#else
  interpolate_run(src, stride, out, out_stride, 0, inner, step);
#endif
  for (size_t j = inner; j < count; ++j) out[j * out_stride] = src[last_index * stride];
}

namespace {
constexpr size_t kWinLen = 1024;
constexpr size_t kHopSyn = 256;
constexpr size_t kMinPitchLen = 2048;
// Past this the stretch buffers would not be a spoken line any more.
constexpr double kMaxStretchLen = 2147483648.0;
}  // namespace

PitchShiftPlan pitch_shift_plan(size_t n, double r) {
  if (r == 0.0 || !std::isfinite(r)) throw std::invalid_argument("pitch ratio must be a finite, non-zero number");
  const double n_d = static_cast<double>(n);
  const double stretched = n_d * r;
  if (stretched > kMaxStretchLen) throw std::invalid_argument("pitch ratio stretches the signal too far");
  PitchShiftPlan plan;
  // A tiny ratio gives a hop longer than the input: one frame either way, so the hop is held
  // below n + 1 before rounding to keep the conversion defined.
  const double hop = std::min(256.0 / r, n_d + 1.0);
  plan.hop_ana = static_cast<size_t>(std::max(64LL, round_half_even(hop)));
  plan.comp_len = static_cast<size_t>(std::max(static_cast<long long>(kWinLen + 16), round_half_even(stretched)));
  const size_t last_ana = (n - kWinLen) / plan.hop_ana;
  const size_t last_syn = plan.comp_len / kHopSyn;
  plan.frames = std::min(last_ana, last_syn) + 1;
  const size_t syn_end = plan.frames * kHopSyn + kWinLen;
  plan.valid_len = std::max<size_t>(2, std::min(plan.comp_len, syn_end));
  return plan;
}

}  // namespace detail

namespace {

// The pitch shift's Hann window and its square, made once.
struct PitchWindow {
  float win[detail::kWinLen];
  float win_sq[detail::kWinLen];
  PitchWindow() {
    for (size_t k = 0; k < detail::kWinLen; ++k) {
      win[k] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / 1023.0));
      win_sq[k] = win[k] * win[k];
    }
  }
};

// The overlap-add of the plan's frames and its weights, divided out into `stretched`. Cloned for
// AVX2 (eight float lanes, the same operations per sample); it allocates and throws nothing.
QV_AVX2_CLONES void stretch_frames(const float* mono,
                                                                       const detail::PitchShiftPlan& plan,
                                                                       const PitchWindow& window, float* out_ola,
                                                                       float* norm_ola, float* stretched) {
  const size_t ola_len = plan.comp_len + detail::kWinLen;
  std::fill_n(out_ola, ola_len, 0.0f);
  std::fill_n(norm_ola, ola_len, 0.0f);
  for (size_t f = 0; f < plan.frames; ++f) {
    const float* in = mono + f * plan.hop_ana;
    float* acc = out_ola + f * detail::kHopSyn;
    float* norm = norm_ola + f * detail::kHopSyn;
    for (size_t k = 0; k < detail::kWinLen; ++k) {
      const float frame = in[k] * window.win[k];
      acc[k] += frame * window.win[k];
      norm[k] += window.win_sq[k];
    }
  }
  for (size_t i = 0; i < plan.valid_len; ++i) {
    // Where only the window's near-zero ends reach, silence instead of a division by almost nothing.
    stretched[i] = norm_ola[i] > 0.0001f ? out_ola[i] / norm_ola[i] : 0.0f;
  }
}

// The pitch shift of n samples into out (n of them); false, with nothing written, where the
// shift leaves the signal as it is. Its work arrays come from the thread's pool.
bool pitch_shift_into(const float* mono, size_t n, double semitone_ratio, float* out) {
  if (n < detail::kMinPitchLen || std::fabs(semitone_ratio - 1.0) < 0.02) return false;
  const detail::PitchShiftPlan plan = detail::pitch_shift_plan(n, semitone_ratio);
  static const PitchWindow window;
  const size_t ola_len = plan.comp_len + detail::kWinLen;
  Scratch<float> out_ola(ola_len);
  Scratch<float> norm_ola(ola_len);
  Scratch<float> stretched(plan.valid_len);
  stretch_frames(mono, plan, window, out_ola.get(), norm_ola.get(), stretched.get());
  detail::interpolate_evenly(stretched.get(), plan.valid_len, 1, out, n, 1);
  return true;
}

}  // namespace

std::vector<float> _pitch_shift_preserve_len(const std::vector<float>& mono, double semitone_ratio) {
  std::vector<float> out(mono.size());
  if (!pitch_shift_into(mono.data(), mono.size(), semitone_ratio, out.data())) return mono;
  return out;
}

SampleBuffer _resample_linear(const SampleBuffer& data, int src_rate, int dst_rate) {
  if (src_rate <= 0 || dst_rate <= 0 || src_rate == dst_rate || data.frames() < 2) return data;
  const size_t n = data.frames();
  const double q = static_cast<double>(dst_rate) / static_cast<double>(src_rate);
  const size_t new_len = static_cast<size_t>(std::max(1LL, detail::round_half_even(static_cast<double>(n) * q)));
  if (!data.is_two_d()) {
    std::vector<float> out(new_len);
    detail::interpolate_evenly(data.data().data(), n, 1, out.data(), new_len, 1);
    return SampleBuffer::mono(std::move(out));
  }
  const size_t c = data.channels();
  std::vector<float> out(new_len * c);
  for (size_t ch = 0; ch < c; ++ch) {
    detail::interpolate_evenly(data.data().data() + ch, n, c, out.data() + ch, new_len, c);
  }
  return SampleBuffer::frames_by_channels(std::move(out), new_len, c);
}

namespace {

constexpr float kFinalClip = 0.98f;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

std::string normalized_preset(std::string_view preset) {
  std::string mode = qv::py_lower(qv::py_strip(preset));
  return mode.empty() ? std::string("normal") : mode;
}

bool known_preset(std::string_view mode) {
  return std::any_of(VOICE_EFFECT_PRESETS.begin(), VOICE_EFFECT_PRESETS.end(),
                     [&](const auto& entry) { return entry.first == mode; });
}

float clip(float v, float limit) { return std::min(limit, std::max(-limit, v)); }

// clip() over a block in place. maxps/minps compute exactly its two selects (a NaN gives -limit),
// which the compiler does not see through on its own.
void clip_block(float* v, size_t n, float limit) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 hi = _mm_set1_ps(limit);
  const __m128 lo = _mm_set1_ps(-limit);
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(v + i, _mm_min_ps(_mm_max_ps(_mm_loadu_ps(v + i), lo), hi));
#endif
  for (; i < n; ++i) v[i] = clip(v[i], limit);
}

// `num` evenly spaced values from start to stop inclusive, as floats.
std::vector<float> linspace(double start, double stop, size_t num) {
  std::vector<float> v(num);
  if (num == 0) return v;
  if (num == 1) {
    v[0] = static_cast<float>(start);
    return v;
  }
  const double step = (stop - start) / static_cast<double>(num - 1);
  for (size_t i = 0; i + 1 < num; ++i) v[i] = static_cast<float>(static_cast<double>(i) * step + start);
  v[num - 1] = static_cast<float>(stop);
  return v;
}

// The gain curve of a rule for a length and rate; the same figures as gain_table, kept.
std::shared_ptr<const std::vector<float>> gains_for(detail::GainRule rule, size_t n, int sr) {
  using Key = std::tuple<int, size_t, int>;
  static auto* cache = new detail::DerivedCache<Key, std::vector<float>, 32>;  // never destroyed
  return cache->get(Key{static_cast<int>(rule), n, sr}, [&] { return detail::gain_table(rule, n, sr); });
}

// One forward and one inverse real transform of the whole signal, each bin times its gain.
std::vector<float> band_filter(RealFft& fft, const float* x, const std::vector<float>& gains) {
  const size_t n = fft.size();
  double* re = fft.real();
  for (size_t i = 0; i < n; ++i) re[i] = x[i];
  fft.forward();
  std::complex<double>* spectrum_bins = fft.spectrum();
  for (size_t k = 0; k < fft.bins(); ++k) spectrum_bins[k] *= static_cast<double>(gains[k]);
  fft.inverse();
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(re[i]);
  return out;
}

// Gaussian deviates (mean 0, deviation `sigma`) from a generator seeded with 42 on every call.
std::vector<float> seeded_normal(size_t n, double sigma) {
  std::mt19937_64 rng(42);
  const auto unit = [&rng] { return (static_cast<double>(rng() >> 11) + 0.5) * 0x1.0p-53; };  // (0, 1)
  std::vector<float> v(n);
  for (size_t i = 0; i < n; i += 2) {
    const double radius = std::sqrt(-2.0 * std::log(unit()));
    const double angle = kTwoPi * unit();
    v[i] = static_cast<float>(sigma * radius * std::cos(angle));
    if (i + 1 < n) v[i + 1] = static_cast<float>(sigma * radius * std::sin(angle));
  }
  return v;
}

}  // namespace

namespace detail {

void add_radio_click(std::vector<float>& out, int sr) {
  const size_t n = out.size();
  // 70 ms of a fading 1850 Hz tone, squeezed into n samples when shorter.
  const size_t start_n = std::min(n, static_cast<size_t>(static_cast<double>(sr) * 0.07));
  if (start_n <= 12) return;
  const std::vector<float> t0 = linspace(0.0, 0.07, start_n);
  const std::vector<float> env0 = linspace(1.0, 0.08, start_n);
  const float w = static_cast<float>(kTwoPi * 1850.0);
  for (size_t i = 0; i < start_n; ++i) out[i] += 0.34f * std::sin(w * t0[i]) * env0[i];
}

void add_radio_beep(std::vector<float>& out, int sr) {
  const size_t n = out.size();
  // 80 ms, 1450 Hz then 1150 Hz from 40 ms on: absolute time times the stepped frequency, so
  // pitch and phase change together.
  const size_t end_n = std::min(n, static_cast<size_t>(static_cast<double>(sr) * 0.08));
  if (end_n <= 16) return;
  const std::vector<float> t1 = linspace(0.0, 0.08, end_n);
  const std::vector<float> rise = linspace(0.2, 1.0, end_n);
  const std::vector<float> fall = linspace(1.0, 0.15, end_n);
  const size_t offset = n - end_n;
  for (size_t i = 0; i < end_n; ++i) {
    const float freq = t1[i] < 0.04f ? 1450.0f : 1150.0f;
    out[offset + i] += 0.36f * std::sin(static_cast<float>(kTwoPi) * freq * t1[i]) * (rise[i] * fall[i]);
  }
}

}  // namespace detail

namespace {

// The pitch shift, then the band gains of `rule`, then the saturation.
std::vector<float> pitched_chain(const std::vector<float>& mono, int sr, double ratio, detail::GainRule rule,
                                 float drive, float level) {
  const size_t n = mono.size();
  Scratch<float> pitched(n);
  const float* x = pitch_shift_into(mono.data(), n, ratio, pitched.get()) ? pitched.get() : mono.data();
  RealFft fft(n, true);
  std::vector<float> out = band_filter(fft, x, *gains_for(rule, n, sr));
  detail::saturate(out.data(), out.data(), out.size(), drive, level);
  return out;
}

std::vector<float> calm_chain(const std::vector<float>& mono, int sr) {
  return pitched_chain(mono, sr, 0.92, detail::GainRule::calm_eq, 1.1f, 0.72f);
}

std::vector<float> deep_chain(const std::vector<float>& mono, int sr) {
  return pitched_chain(mono, sr, 0.78, detail::GainRule::deep_warm, 1.45f, 0.88f);
}

std::vector<float> radio_chain(const std::vector<float>& mono, int sr) {
  const size_t n = mono.size();
  RealFft fft(n, true);
  std::vector<float> out = band_filter(fft, mono.data(), *gains_for(detail::GainRule::radio_mask, n, sr));
  detail::saturate(out.data(), out.data(), out.size(), 3.8f, 0.8f);
  // The hiss is reseeded on every call, so for a length and rate it is always the same samples.
  using Key = std::pair<size_t, int>;
  static auto* hiss_cache = new detail::DerivedCache<Key, std::vector<float>, 8>;  // never destroyed
  const std::shared_ptr<const std::vector<float>> hiss = hiss_cache->get(Key{n, sr}, [&] {
    return band_filter(fft, seeded_normal(n, 0.014).data(), *gains_for(detail::GainRule::radio_hiss, n, sr));
  });
  for (size_t i = 0; i < n; ++i) out[i] += (*hiss)[i];

  detail::add_radio_click(out, sr);
  detail::add_radio_beep(out, sr);
  return out;
}

// sin(w * t) of the bass preset's sub-wave at sample i, t = i / rate in float: the same figures
// for every line at a rate, so the first samples are kept per rate and length class (at most
// kSubWaveKept of them, four tables); samples past the table are computed.
constexpr size_t kSubWaveKept = size_t{1} << 18;

float sub_wave_at(size_t i, float w, float rate) { return std::sin(w * (static_cast<float>(i) / rate)); }

std::shared_ptr<const std::vector<float>> sub_wave(int sr, size_t n, float w) {
  const size_t len = std::min(std::bit_ceil(std::max<size_t>(n, 1)), kSubWaveKept);
  using Key = std::pair<int, size_t>;
  static auto* cache = new detail::DerivedCache<Key, std::vector<float>, 4>;  // never destroyed
  return cache->get(Key{sr, len}, [&] {
    std::vector<float> v(len);
    const float rate = static_cast<float>(sr);
    for (size_t i = 0; i < len; ++i) v[i] = sub_wave_at(i, w, rate);
    return v;
  });
}

std::vector<float> bassboost_chain(const std::vector<float>& mono, int sr) {
  const size_t n = mono.size();
  RealFft fft(n, true);
  std::vector<float> out = band_filter(fft, mono.data(), *gains_for(detail::GainRule::bassboost_boomy, n, sr));
  const float w = static_cast<float>(kTwoPi * 82.0);
  const std::shared_ptr<const std::vector<float>> wave = sub_wave(sr, n, w);
  const size_t kept = std::min(n, wave->size());
  const float* s = wave->data();
  for (size_t i = 0; i < kept; ++i) {
    const float sub = std::fabs(mono[i]) * s[i] * 0.55f;
    out[i] = clip((out[i] + sub) * 4.8f, 0.92f);
  }
  const float rate = static_cast<float>(sr);
  for (size_t i = kept; i < n; ++i) {
    const float sub = std::fabs(mono[i]) * sub_wave_at(i, w, rate) * 0.55f;
    out[i] = clip((out[i] + sub) * 4.8f, 0.92f);
  }
  return out;
}

}  // namespace

SampleBuffer apply_voice_effect(const SampleBuffer& samples, int sample_rate, std::string_view preset) {
  if (samples.empty()) return samples;
  const std::string mode = normalized_preset(preset);
  if (mode == "normal" || !known_preset(mode)) {
    SampleBuffer out = samples;
    clip_block(out.data().data(), out.size(), kFinalClip);
    return out;
  }
  const int sr = std::max(8000, sample_rate);
  const size_t n = samples.frames();
  const size_t c = samples.channels();
  std::vector<float> mixed;  // a mono input is read where it is
  if (samples.is_two_d()) {
    mixed.resize(n);
    for (size_t f = 0; f < n; ++f) {
      double sum = 0.0;
      for (size_t ch = 0; ch < c; ++ch) sum += samples.at(f, ch);
      mixed[f] = static_cast<float>(sum / static_cast<double>(c));
    }
  }
  const std::vector<float>& mono = samples.is_two_d() ? mixed : samples.data();

  std::vector<float> out;
  if (mode == "calm") {
    out = calm_chain(mono, sr);
  } else if (mode == "deep") {
    out = deep_chain(mono, sr);
  } else if (mode == "radio") {
    out = radio_chain(mono, sr);
  } else {
    out = bassboost_chain(mono, sr);
  }
  clip_block(out.data(), out.size(), kFinalClip);

  if (!samples.is_two_d()) return SampleBuffer::mono(std::move(out));
  std::vector<float> wide(n * c);
  for (size_t f = 0; f < n; ++f) std::fill_n(wide.begin() + static_cast<std::ptrdiff_t>(f * c), c, out[f]);
  return SampleBuffer::frames_by_channels(std::move(wide), n, c);
}

std::optional<SampleBuffer> apply_voice_effect(const std::optional<SampleBuffer>& samples, int sample_rate,
                                               std::string_view preset) {
  if (!samples) return std::nullopt;
  return apply_voice_effect(*samples, sample_rate, preset);
}

}  // namespace qv::sound_core
