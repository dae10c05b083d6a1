#include "sound_core/clarity.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "sound_core/avx2_clones.h"
#include "sound_core/facilities.h"
#include "sound_core/fft.h"
#include "sound_core/pcm16.h"
#include "sound_core/saturation.h"

namespace qv::sound_core {
namespace {

constexpr double kLowCut = 55.0;
constexpr double kPassEdge = 105.0;
constexpr double kRollOff = kPassEdge - kLowCut;
constexpr double kLevelFloor = 0.008;
constexpr double kLevelTarget = 0.125;
constexpr double kGainCap = 2.2;
constexpr float kLimiterThreshold = 0.92f;
constexpr float kLimiterDrive = 1.15f;

// The series below is cut where its next term falls under this share of the input's size,
// far below a double's rounding of the sums themselves.
constexpr double kSeriesTail = 1e-19;

}  // namespace

namespace detail {

std::vector<float> clarity_centered_samples(std::string_view pcm_bytes) {
  const size_t n = pcm_bytes.size() / 2;
  const char* p = pcm_bytes.data();
  std::vector<float> x(n);
  double sum = 0.0;
  if (n < kExactUnitSumLimit) {
    double square_sum;
    unit_sums(p, n, sum, square_sum);
  } else {
    for (size_t i = 0; i < n; ++i) sum += static_cast<float>(pcm16_at(p + 2 * i)) / 32768.0f;
  }
  const auto mean = static_cast<float>(sum / static_cast<double>(n));
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(pcm16_at(p + 2 * i)) / 32768.0f - mean;
  return x;
}

float clarity_gain_at(double f) {
  if (f <= kLowCut) return 0.0f;
  if (f >= kPassEdge) return 1.0f;
  return static_cast<float>(0.5 * (1.0 - std::cos(std::numbers::pi * (f - kLowCut) / kRollOff)));
}

// The high-pass leaves every bin at or above 105 Hz as it is, so the result is x minus its low
// band: L[m] = 1/n * sum over |k| < K of (1 - gain_k) X_k e^(2 pi i m k / n), with K about
// 105 Hz times the duration (315 bins for 3 s). A whole-length FFT costs what n's factors make
// it (a prime n is ten times a smooth one) and FFTW plans each new length anew; the K bins and
// L are instead found over Q blocks of n / Q samples, Q a power of two (its plans are kept):
// sample m of block b lies at c_b + u * n / (2Q), c_b = (b + 1/2) n / Q, |u| <= 1, so that
//   e^(-2 pi i k m / n) = e^(-2 pi i k (b + 1/2) / Q) * e^(-i a_k u),   a_k = pi k / Q,
// and the second factor is its Taylor series in u. Then X_k is a sum over p of
// (-i a_k)^p / p! times the length-Q DFT of the blocks' moments sum y u^p, and L over a block
// is a polynomial in u whose coefficients are length-Q inverse DFTs. With Q >= 4K, a_k < pi/4
// and about 17 terms reach kSeriesTail. The e^(pi i k / Q) factors of the two steps cancel.
namespace {

// How the high-pass cuts a take into blocks: sample i is in block b when b n <= i Q < (b + 1) n,
// and its u is (2 (i Q - b n) - n) / n.
struct BlockLayout {
  size_t n;
  size_t blocks;
  double inv_n;
  size_t start_of(size_t b) const { return (b * n + blocks - 1) / blocks; }
  // u of block b's len samples from s. The numerators stay within about 3n: below 2^31 they go
  // through 32-bit integers, whose conversion to double vectorises (the same values).
  void positions(double* u, size_t b, size_t s, size_t len) const {
    const auto first = static_cast<int64_t>(2 * (s * blocks - b * n)) - static_cast<int64_t>(n);
    const auto stride = static_cast<int64_t>(2 * blocks);
    if (n < (size_t{1} << 29)) {
      const auto first32 = static_cast<int32_t>(first);
      const auto stride32 = static_cast<int32_t>(stride);
      for (size_t j = 0; j < len; ++j) u[j] = static_cast<double>(first32 + static_cast<int32_t>(j) * stride32) * inv_n;
    } else {
      for (size_t j = 0; j < len; ++j) u[j] = static_cast<double>(first + static_cast<int64_t>(j) * stride) * inv_n;
    }
  }
};

// The two per-block loops are cloned for AVX2: four lanes instead of two, each lane doing the
// same operations in the same order (the build keeps multiply-add fusion off), so the same
// figures. They allocate and throw nothing (u and power hold a block).

// moments[p * blocks + b] = sum over block b of y u^p, p < terms.
QV_AVX2_CLONES void block_moments(const BlockLayout& layout, const float* x,
                                                                      size_t terms, double* u, double* power,
                                                                      double* moments) {
  for (size_t b = 0; b < layout.blocks; ++b) {
    const size_t s = layout.start_of(b), len = layout.start_of(b + 1) - s;
    layout.positions(u, b, s, len);
    for (size_t j = 0; j < len; ++j) power[j] = static_cast<double>(x[s + j]);
    for (size_t p = 0; p < terms; ++p) {
      double part[8] = {};  // eight chains of adds, so they overlap
      size_t j = 0;
      for (; j + 8 <= len; j += 8) {
        for (size_t l = 0; l < 8; ++l) {
          part[l] += power[j + l];
          power[j + l] *= u[j + l];
        }
      }
      for (; j < len; ++j) {
        part[0] += power[j];
        power[j] *= u[j];
      }
      moments[p * layout.blocks + b] =
          ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
    }
  }
}

// x minus the low band: over block b, the polynomial in u of coefficients poly[b * terms + p].
QV_AVX2_CLONES void subtract_low_band(const BlockLayout& layout, float* x,
                                                                          size_t terms, const double* poly, double* u,
                                                                          double* low) {
  for (size_t b = 0; b < layout.blocks; ++b) {
    const size_t s = layout.start_of(b), len = layout.start_of(b + 1) - s;
    layout.positions(u, b, s, len);
    const double* q = poly + b * terms;
    std::fill_n(low, len, q[terms - 1]);
    for (size_t p = terms - 1; p > 0; --p) {
      for (size_t j = 0; j < len; ++j) low[j] = low[j] * u[j] + q[p - 1];
    }
    for (size_t j = 0; j < len; ++j) x[s + j] = static_cast<float>(static_cast<double>(x[s + j]) - low[j]);
  }
}

}  // namespace

void clarity_high_pass(std::vector<float>& x, int64_t rate) {
  const size_t n = x.size();
  if (n == 0) return;
  const auto sr = static_cast<double>(rate);
  std::vector<double> cut;  // 1 - gain of bins 0 .. K-1
  for (size_t k = 0;; ++k) {
    const double f = static_cast<double>(k) * sr / static_cast<double>(n);
    if (f >= kPassEdge) break;
    cut.push_back(1.0 - static_cast<double>(clarity_gain_at(f)));
  }
  const size_t bins = cut.size();
  const size_t blocks = std::bit_ceil(std::max<size_t>(16, 4 * bins));
  const double step = std::numbers::pi / static_cast<double>(blocks);  // a_k = k * step
  size_t terms = 1;
  for (double t = 1.0;; ++terms) {
    t *= step * static_cast<double>(bins - 1) / static_cast<double>(terms);
    if (t < kSeriesTail) break;
  }

  const BlockLayout layout{n, blocks, 1.0 / static_cast<double>(n)};
  std::vector<double> u(n / blocks + 2), power(u.size()), low(u.size());
  std::vector<double> moments(terms * blocks);  // row p, column b
  block_moments(layout, x.data(), terms, u.data(), power.data(), moments.data());

  RealFft fft(blocks, true);
  std::vector<std::complex<double>> spectra(terms * bins);
  for (size_t p = 0; p < terms; ++p) {
    std::copy_n(moments.begin() + static_cast<ptrdiff_t>(p * blocks), blocks, fft.real());
    fft.forward();
    std::copy_n(fft.spectrum(), bins, spectra.begin() + static_cast<ptrdiff_t>(p * bins));
  }

  // (1 - gain_k) X_k, each X_k summed from its smallest term; the inverse transform's 1/Q and
  // the synthesis' 1/n are folded in.
  const double scale = static_cast<double>(blocks) / static_cast<double>(n);
  std::vector<std::complex<double>> coef(bins);
  for (size_t k = 0; k < bins; ++k) {
    const double a = step * static_cast<double>(k);
    std::complex<double> acc = spectra[(terms - 1) * bins + k];
    for (size_t p = terms - 1; p > 0; --p) {
      const double c = a / static_cast<double>(p);  // acc * (-i c)
      acc = spectra[(p - 1) * bins + k] + std::complex<double>(acc.imag() * c, -acc.real() * c);
    }
    coef[k] = acc * (cut[k] * scale);
  }

  std::vector<double> poly(blocks * terms);  // block b's coefficients of u^0 .. u^(terms-1)
  for (size_t p = 0; p < terms; ++p) {
    std::complex<double>* spectrum_bins = fft.spectrum();
    std::fill(spectrum_bins, spectrum_bins + fft.bins(), std::complex<double>{});
    std::copy(coef.begin(), coef.end(), spectrum_bins);
    fft.inverse();
    for (size_t b = 0; b < blocks; ++b) poly[b * terms + p] = fft.real()[b];
    for (size_t k = 0; k < bins; ++k) {  // coef * (i a_k) / (p + 1)
      const double c = step * static_cast<double>(k) / static_cast<double>(p + 1);
      coef[k] = std::complex<double>(-coef[k].imag() * c, coef[k].real() * c);
    }
  }

  subtract_low_band(layout, x.data(), terms, poly.data(), u.data(), low.data());
}

std::string clarity_level_and_pack(std::vector<float>& x) {
  const size_t n = x.size();
  double sq = 0.0;
  for (float v : x) sq += static_cast<double>(v) * static_cast<double>(v);
  const double rms = std::sqrt(sq / static_cast<double>(n));
  if (rms >= kLevelFloor && rms < kLevelTarget) {
    const auto gain = static_cast<float>(std::min(kGainCap, kLevelTarget / rms));
    for (float& v : x) v *= gain;
  }

  float peak = 0.0f;
  for (float v : x) peak = std::max(peak, std::fabs(v));
  if (peak > kLimiterThreshold) saturate(x.data(), x.data(), n, kLimiterDrive, kLimiterThreshold);

  std::string out(2 * n, '\0');
  for (size_t i = 0; i < n; ++i) {
    const float scaled = std::clamp(x[i] * 32767.0f, -32768.0f, 32767.0f);
    put_pcm16(out.data() + 2 * i, static_cast<int16_t>(scaled));  // truncation toward zero
  }
  return out;
}

}  // namespace detail

std::string enhance_pcm16_speech_clarity(std::string_view pcm_bytes, double sample_rate) {
  if (!facility_handles().numeric || pcm_bytes.size() < 4) return std::string(pcm_bytes);
  if (pcm_bytes.size() / 2 < 64) return std::string(pcm_bytes);
  const int64_t rate = detail::floored_rate(sample_rate);
  std::vector<float> x = detail::clarity_centered_samples(pcm_bytes);
  detail::clarity_high_pass(x, rate);
  return detail::clarity_level_and_pack(x);
}

}  // namespace qv::sound_core
