#include "support/tone.h"

#include <cmath>

namespace qv::test {

double goertzel_power(const std::vector<int16_t>& samples, double sample_rate, double freq_hz) {
  const size_t n = samples.size();
  if (n < 2) return 0.0;
  const double w = 2.0 * M_PI * freq_hz / sample_rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1));
    const double s0 = hann * samples[i] / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

double tone_margin_db(const std::vector<int16_t>& samples, double sample_rate, double signal_hz, double reference_hz) {
  const double sig = goertzel_power(samples, sample_rate, signal_hz);
  const double ref = goertzel_power(samples, sample_rate, reference_hz);
  return 10.0 * std::log10((sig + 1e-12) / (ref + 1e-12));
}

double rms(const std::vector<int16_t>& samples) {
  if (samples.empty()) return 0.0;
  double acc = 0.0;
  for (int16_t s : samples) acc += static_cast<double>(s) * s;
  return std::sqrt(acc / static_cast<double>(samples.size()));
}

std::vector<float> sine_wave(double freq_hz, double sample_rate, double seconds, double amplitude) {
  const auto n = static_cast<size_t>(seconds * sample_rate);
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * freq_hz * static_cast<double>(i) / sample_rate));
  }
  return out;
}

}  // namespace qv::test
