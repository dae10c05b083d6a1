#include "sound_core/clarity.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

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

float gain_at(double f) {
  if (f <= kLowCut) return 0.0f;
  if (f >= kPassEdge) return 1.0f;
  return static_cast<float>(0.5 * (1.0 - std::cos(std::numbers::pi * (f - kLowCut) / kRollOff)));
}

}  // namespace

std::string enhance_pcm16_speech_clarity(std::string_view pcm_bytes, double sample_rate) {
  if (!facility_handles().numeric || pcm_bytes.size() < 4) return std::string(pcm_bytes);
  const size_t n = pcm_bytes.size() / 2;
  if (n < 64) return std::string(pcm_bytes);

  std::vector<float> x(n);
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(detail::pcm16_at(pcm_bytes.data() + 2 * i)) / 32768.0f;
    sum += x[i];
  }
  const auto mean = static_cast<float>(sum / static_cast<double>(n));
  const auto sr = static_cast<double>(detail::floored_rate(sample_rate));

  RealFft fft(n, true);
  double* re = fft.real();
  for (size_t i = 0; i < n; ++i) re[i] = static_cast<double>(x[i] - mean);
  fft.forward();
  std::complex<double>* spectrum_bins = fft.spectrum();
  for (size_t k = 0; k < fft.bins(); ++k) {
    const double f = static_cast<double>(k) * sr / static_cast<double>(n);
    spectrum_bins[k] *= static_cast<double>(gain_at(f));
  }
  fft.inverse();

  double sq = 0.0;
  for (size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(re[i]);
    sq += static_cast<double>(x[i]) * static_cast<double>(x[i]);
  }
  const double rms = std::sqrt(sq / static_cast<double>(n));
  if (rms >= kLevelFloor && rms < kLevelTarget) {
    const auto gain = static_cast<float>(std::min(kGainCap, kLevelTarget / rms));
    for (float& v : x) v *= gain;
  }

  float peak = 0.0f;
  for (float v : x) peak = std::max(peak, std::fabs(v));
  if (peak > kLimiterThreshold) {
    detail::saturate(x.data(), x.data(), n, kLimiterDrive, kLimiterThreshold);
  }

  std::string out(2 * n, '\0');
  for (size_t i = 0; i < n; ++i) {
    const float scaled = std::clamp(x[i] * 32767.0f, -32768.0f, 32767.0f);
    detail::put_pcm16(out.data() + 2 * i, static_cast<int16_t>(scaled));  // truncation toward zero
  }
  return out;
}

}  // namespace qv::sound_core
