#include "sound_core/voice_effects.h"

// The same figures on every build: no multiply-add fusion in the numerics below (for g++ the
// build sets -ffp-contract=off on this file; a pragma would also stop std::min/std::max from
// being inlined into the sample loops).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "common/unicode.h"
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

long long round_half_even(double x) { return static_cast<long long>(std::nearbyint(x)); }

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
  for (size_t j = 0; j < count; ++j) {
    const double x = j + 1 == count ? last : static_cast<double>(j) * step;
    const auto k = static_cast<size_t>(static_cast<int64_t>(x));  // 0 <= x < 2^63: the same index, a cheaper conversion
    if (k >= last_index) {
      out[j * out_stride] = src[last_index * stride];
      continue;
    }
    const double a = src[k * stride];
    const double b = src[(k + 1) * stride];
    out[j * out_stride] = static_cast<float>(a + (x - static_cast<double>(k)) * (b - a));
  }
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

std::vector<float> _pitch_shift_preserve_len(const std::vector<float>& mono, double semitone_ratio) {
  const size_t n = mono.size();
  if (n < detail::kMinPitchLen || std::fabs(semitone_ratio - 1.0) < 0.02) return mono;
  const detail::PitchShiftPlan plan = detail::pitch_shift_plan(n, semitone_ratio);

  float win[detail::kWinLen];
  float win_sq[detail::kWinLen];
  for (size_t k = 0; k < detail::kWinLen; ++k) {
    win[k] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / 1023.0));
    win_sq[k] = win[k] * win[k];
  }
  std::vector<float> out_ola(plan.comp_len + detail::kWinLen, 0.0f);
  std::vector<float> norm_ola(plan.comp_len + detail::kWinLen, 0.0f);
  for (size_t f = 0; f < plan.frames; ++f) {
    const float* in = mono.data() + f * plan.hop_ana;
    float* acc = out_ola.data() + f * detail::kHopSyn;
    float* norm = norm_ola.data() + f * detail::kHopSyn;
    for (size_t k = 0; k < detail::kWinLen; ++k) {
      const float frame = in[k] * win[k];
      acc[k] += frame * win[k];
      norm[k] += win_sq[k];
    }
  }
  std::vector<float> stretched(plan.valid_len, 0.0f);
  for (size_t i = 0; i < plan.valid_len; ++i) {
    // Where only the window's near-zero ends reach, silence instead of a division by almost nothing.
    if (norm_ola[i] > 0.0001f) stretched[i] = out_ola[i] / norm_ola[i];
  }
  std::vector<float> out(n);
  detail::interpolate_evenly(stretched.data(), plan.valid_len, 1, out.data(), n, 1);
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
std::vector<float> band_filter(RealFft& fft, const std::vector<float>& x, const std::vector<float>& gains) {
  const size_t n = x.size();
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

std::vector<float> calm_chain(const std::vector<float>& mono, int sr) {
  const std::vector<float> pitched = _pitch_shift_preserve_len(mono, 0.92);
  RealFft fft(pitched.size(), true);
  std::vector<float> out = band_filter(fft, pitched, *gains_for(detail::GainRule::calm_eq, pitched.size(), sr));
  detail::saturate(out.data(), out.data(), out.size(), 1.1f, 0.72f);
  return out;
}

std::vector<float> deep_chain(const std::vector<float>& mono, int sr) {
  const std::vector<float> pitched = _pitch_shift_preserve_len(mono, 0.78);
  RealFft fft(pitched.size(), true);
  std::vector<float> out =
      band_filter(fft, pitched, *gains_for(detail::GainRule::deep_warm, pitched.size(), sr));
  detail::saturate(out.data(), out.data(), out.size(), 1.45f, 0.88f);
  return out;
}

std::vector<float> radio_chain(const std::vector<float>& mono, int sr) {
  const size_t n = mono.size();
  RealFft fft(n, true);
  std::vector<float> out = band_filter(fft, mono, *gains_for(detail::GainRule::radio_mask, n, sr));
  detail::saturate(out.data(), out.data(), out.size(), 3.8f, 0.8f);
  // The hiss is reseeded on every call, so for a length and rate it is always the same samples.
  using Key = std::pair<size_t, int>;
  static auto* hiss_cache = new detail::DerivedCache<Key, std::vector<float>, 8>;  // never destroyed
  const std::shared_ptr<const std::vector<float>> hiss = hiss_cache->get(Key{n, sr}, [&] {
    return band_filter(fft, seeded_normal(n, 0.014), *gains_for(detail::GainRule::radio_hiss, n, sr));
  });
  for (size_t i = 0; i < n; ++i) out[i] += (*hiss)[i];

  detail::add_radio_click(out, sr);
  detail::add_radio_beep(out, sr);
  return out;
}

std::vector<float> bassboost_chain(const std::vector<float>& mono, int sr) {
  const size_t n = mono.size();
  RealFft fft(n, true);
  std::vector<float> out = band_filter(fft, mono, *gains_for(detail::GainRule::bassboost_boomy, n, sr));
  const float w = static_cast<float>(kTwoPi * 82.0);
  const float rate = static_cast<float>(sr);
  for (size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / rate;
    const float sub = std::fabs(mono[i]) * std::sin(w * t) * 0.55f;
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
    for (float& v : out.data()) v = clip(v, kFinalClip);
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
  for (float& v : out) v = clip(v, kFinalClip);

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
