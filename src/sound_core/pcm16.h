#pragma once
// PCM16 audio: signed 16-bit little-endian samples in a byte buffer. The level of such a
// buffer, in int16 units (full scale 32768), and the small readers the signal code shares.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::sound_core {

// Root mean square of the whole samples (an odd trailing byte is ignored); 0.0 when there
// is none. With the numeric-array facility it is formed in single precision (squares and
// mean as floats, summed in double so long takes do not drift), else exactly in integers.
double compute_pcm16_rms(std::string_view pcm_bytes);

namespace detail {

inline int16_t pcm16_at(const char* p) {
  const auto lo = static_cast<uint8_t>(p[0]);
  const auto hi = static_cast<uint8_t>(p[1]);
  return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
}

inline void put_pcm16(char* p, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  p[0] = static_cast<char>(u & 0xFF);
  p[1] = static_cast<char>(u >> 8);
}

// Below this many samples the running double sums of v / 2^15 and of its squares (multiples of
// 2^-15 and 2^-30, at most n in size) are exact, so integer sums give them in any order.
constexpr size_t kExactUnitSumLimit = size_t{1} << 23;

// The sums of v_i / 32768 and of their squares over n < kExactUnitSumLimit samples, each as
// the double running sum gives it.
inline void unit_sums(const char* p, size_t n, double& sum, double& square_sum) {
  int64_t isum = 0;
  int64_t isq = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t v = pcm16_at(p + 2 * i);
    isum += v;
    isq += v * v;
  }
  sum = static_cast<double>(isum) * 0x1p-15;
  square_sum = static_cast<double>(isq) * 0x1p-30;
}

// The two level computations, whatever the facility handle says.
double pcm16_rms_float(std::string_view pcm_bytes);
double pcm16_rms_exact(std::string_view pcm_bytes);

// max(8000, int(rate)): a fractional rate is cut toward zero. NaN and infinities cannot be
// taken as an integer: std::invalid_argument, as is a rate past the 64-bit range.
int64_t floored_rate(double sample_rate);

}  // namespace detail
}  // namespace qv::sound_core
