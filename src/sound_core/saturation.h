#pragma once
// The soft saturation of the voice presets and the clarity limiter, out = tanh(drive * x) * level
// in float, over whole blocks. tanh is evaluated in double from sums and products only (no call
// per sample), so the compiler can vectorise the loop; rounded to float it is within one unit in
// the last place of the C library's tanhf (and equal to it almost everywhere).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qv::sound_core::detail {

// tanh of a double, correct to a few units in the last place of a double (for |x| >= 10 it is
// tanh(10), which is 1 once rounded to float).
inline double tanh_double(double x) {
  const double fa = std::fabs(x);
  const double ax = fa >= 10.0 ? 10.0 : fa;  // tanh(10) is 1 in float; a NaN stays a NaN
  // Small arguments: the odd series, ten terms (the next one is below 1e-16 of the value at 0.25).
  const double x2 = ax * ax;
  double series = 1.0 / 638512875.0 * -929569.0;
  series = series * x2 + 21844.0 / 6081075.0;
  series = series * x2 - 1382.0 / 155925.0;
  series = series * x2 + 62.0 / 2835.0;
  series = series * x2 - 17.0 / 315.0;
  series = series * x2 + 2.0 / 15.0;
  series = series * x2 - 1.0 / 3.0;
  series = (series * x2) * ax + ax;
  // Larger ones: 1 - 2 / (e^(2|x|) + 1), e^y = 2^k * e^r with |r| <= ln2 / 2 (Taylor, 13 terms).
  const double y = 2.0 * ax;
  constexpr double kLog2e = 1.4426950408889634;
  constexpr double kLn2Hi = 0.6931471803691238;  // ln 2 split so k * hi is exact
  constexpr double kLn2Lo = 1.9082149292705877e-10;
  constexpr double kRound = 6755399441055744.0;  // 2^52 + 2^51: adding it rounds to an integer
  const double shifted = y * kLog2e + kRound;
  const double k = shifted - kRound;
  const double r = (y - k * kLn2Hi) - k * kLn2Lo;
  double p = 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  uint64_t bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  const uint64_t scale_bits = ((bits & 0x7FF) + 1023) << 52;  // k is 0..29 here
  double scale;
  std::memcpy(&scale, &scale_bits, sizeof scale);
  const double large = 1.0 - 2.0 / (p * scale + 1.0);
  const double t = ax < 0.25 ? series : large;
  return std::copysign(t, x);
}

// out[i] = float(tanh(drive * in[i])) * level, each product in float as `tanhf(drive * v) *
// level` would round it. `out` may be `in`.
void saturate(const float* in, float* out, size_t n, float drive, float level);

}  // namespace qv::sound_core::detail
