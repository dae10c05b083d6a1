#include "sound_core/pcm16.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "sound_core/facilities.h"

namespace qv::sound_core {

double compute_pcm16_rms(std::string_view pcm_bytes) {
  if (pcm_bytes.size() < 2) return 0.0;
  return facility_handles().numeric ? detail::pcm16_rms_float(pcm_bytes) : detail::pcm16_rms_exact(pcm_bytes);
}

namespace detail {

namespace {

// Each square, rounded to float as a float array's square is, is a whole number below 2^31; a
// running double sum of them stays exact while it is below 2^53, so up to this many samples the
// sum can be taken as an integer in any order and still equal the serial double sum bit for bit.
constexpr size_t kExactSquareSumSamples = size_t{1} << 22;

static_assert(std::endian::native == std::endian::little, "samples are read in host order below");

uint64_t float_square_sum(const char* p, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    int16_t v;
    std::memcpy(&v, p + 2 * i, 2);  // little-endian host, as the rest of the audio path
    const float s = static_cast<float>(v);
    sum += static_cast<uint32_t>(static_cast<int32_t>(s * s));
  }
  return sum;
}

}  // namespace

double pcm16_rms_float(std::string_view pcm_bytes) {
  const size_t n = pcm_bytes.size() / 2;
  if (n == 0) return 0.0;
  const char* p = pcm_bytes.data();
  double sum = 0.0;
  if (n <= kExactSquareSumSamples) {
    sum = static_cast<double>(float_square_sum(p, n));
  } else {
    for (size_t i = 0; i < n; ++i) {
      const float s = static_cast<float>(pcm16_at(p + 2 * i));
      sum += static_cast<double>(s * s);
    }
  }
  const float mean = static_cast<float>(sum / static_cast<double>(n));
  return static_cast<double>(std::sqrt(mean));
}

double pcm16_rms_exact(std::string_view pcm_bytes) {
  const size_t n = pcm_bytes.size() / 2;
  if (n == 0) return 0.0;
  const char* p = pcm_bytes.data();
  // At most 2^30 per sample: 2^33 samples fit before the sum could overflow.
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int64_t s = pcm16_at(p + 2 * i);
    sum += static_cast<uint64_t>(s * s);
  }
  return std::sqrt(static_cast<double>(sum) / static_cast<double>(n));
}

int64_t floored_rate(double sample_rate) {
  if (!std::isfinite(sample_rate)) throw std::invalid_argument("sample rate is not a finite number");
  const double t = std::trunc(sample_rate);
  if (t >= 9.2e18) throw std::invalid_argument("sample rate out of range");
  return t < 8000.0 ? 8000 : static_cast<int64_t>(t);
}

}  // namespace detail
}  // namespace qv::sound_core
