/*
 * Measures pitch, level and likeness in 16-bit audio, and makes sine waves as float samples.
 * tone_margin_db compares two goertzel_power readings, and tone_span applies rms and that margin
 * to consecutive 10 ms windows. peak_correlation brings both recordings to one rate, finds the
 * best lag on averaged-down copies, then searches closely around it at full rate. The functions
 * share no state, so calls do not depend on order.
 */
#include "support/tone.h"

#include <algorithm>
#include <cmath>

namespace qv::test {

// The sum is not divided by the buffer's length, so a longer buffer of the same tone reads higher:
// compare only readings taken over equal lengths.
double goertzel_power(const std::vector<int16_t>& samples, double sample_rate, double freq_hz) {
  const size_t n = samples.size();
  // The window below divides by n - 1, which is zero for one sample.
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
  // The squared magnitude comes straight from the last two states, so no phase or complex
  // arithmetic is needed.
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

double tone_margin_db(const std::vector<int16_t>& samples, double sample_rate, double signal_hz, double reference_hz) {
  const double sig = goertzel_power(samples, sample_rate, signal_hz);
  const double ref = goertzel_power(samples, sample_rate, reference_hz);
  // The small term keeps silence finite: two silent readings give 0 dB, and a power of 1 against
  // silence gives 120 dB.
  return 10.0 * std::log10((sig + 1e-12) / (ref + 1e-12));
}

double rms(const std::vector<int16_t>& samples) {
  if (samples.empty()) return 0.0;
  double acc = 0.0;
  for (int16_t s : samples) acc += static_cast<double>(s) * s;
  return std::sqrt(acc / static_cast<double>(samples.size()));
}

namespace {

std::vector<double> resampled(const std::vector<int16_t>& in, double from, double to) {
  const auto n = static_cast<size_t>(static_cast<double>(in.size()) * to / from);
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) * from / to;
    const auto k = static_cast<size_t>(x);
    const double f = x - static_cast<double>(k);
    // Past the last sample the ends are clamped: two samples a, b at twice the rate become a,
    // their mean, b, b.
    const double a = in[std::min(k, in.size() - 1)], b = in[std::min(k + 1, in.size() - 1)];
    out[i] = a + (b - a) * f;
  }
  return out;
}

std::vector<double> decimated(const std::vector<double>& in, size_t factor) {
  std::vector<double> out(in.size() / factor);
  for (size_t i = 0; i < out.size(); ++i) {
    double acc = 0.0;
    for (size_t k = 0; k < factor; ++k) acc += in[i * factor + k];
    out[i] = acc / static_cast<double>(factor);
  }
  return out;
}

// Normalised correlation of `part` against `whole` starting at `lag` (the overlap only).
double correlation_at(const std::vector<double>& whole, const std::vector<double>& part, size_t lag) {
  // The inner min stops the unsigned subtraction from wrapping when the lag lies past the end; n
  // is then 0 and so is the result.
  const size_t n = std::min(part.size(), whole.size() - std::min(lag, whole.size()));
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (size_t i = 0; i < n; ++i) {
    ab += whole[lag + i] * part[i];
    aa += whole[lag + i] * whole[lag + i];
    bb += part[i] * part[i];
  }
  return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

}  // namespace

double peak_correlation(const std::vector<int16_t>& whole, double whole_rate, const std::vector<int16_t>& part,
                        double part_rate, double max_lag_s) {
  if (whole.empty() || part.empty()) return 0.0;
  std::vector<double> w(whole.begin(), whole.end());
  const std::vector<double> p = resampled(part, part_rate, whole_rate);
  // 48000 Hz gives 12, so the coarse search steps through 4000 samples a second; the floor of 1
  // serves rates below 4000.
  const size_t factor = std::max<size_t>(1, static_cast<size_t>(whole_rate / 4000.0));
  const auto wd = decimated(w, factor), pd = decimated(p, factor);
  const auto max_lag = static_cast<size_t>(max_lag_s * whole_rate / static_cast<double>(factor));
  size_t best_lag = 0;
  double best = -2.0;
  for (size_t lag = 0; lag <= max_lag && lag < wd.size(); ++lag) {
    const double c = correlation_at(wd, pd, lag);
    if (c > best) {
      best = c;
      best_lag = lag;
    }
  }
  // The coarse score came from averaged samples, so only full-rate scores count from here.
  best = -2.0;
  const size_t centre = best_lag * factor;
  // With a factor of 12 and a centre of 120 this tries lags 96 to 144; the test before subtracting
  // keeps the start from wrapping below 0.
  for (size_t lag = centre > 2 * factor ? centre - 2 * factor : 0; lag <= centre + 2 * factor && lag < w.size(); ++lag) {
    best = std::max(best, correlation_at(w, p, lag));
  }
  return best;
}

std::optional<std::pair<double, double>> tone_span(const std::vector<int16_t>& samples, double sample_rate,
                                                   double freq_hz, double reference_hz, double min_rms) {
  const auto window = static_cast<size_t>(sample_rate / 100.0);
  std::optional<std::pair<double, double>> span;
  // A rate below 100 makes the window 0, which would never advance; a partial window at the end is
  // not examined.
  for (size_t start = 0; window > 0 && start + window <= samples.size(); start += window) {
    const std::vector<int16_t> w(samples.begin() + static_cast<long>(start),
                                 samples.begin() + static_cast<long>(start + window));
    if (rms(w) < min_rms || tone_margin_db(w, sample_rate, freq_hz, reference_hz) < 20.0) continue;
    const double t = static_cast<double>(start) / sample_rate;
    // The first match fixes the start and later ones move only the end, so gaps stay inside:
    // matches at 0.03 and 0.05 give 0.03 to 0.06.
    if (!span) span.emplace(t, t);
    span->second = t + 0.01;
  }
  return span;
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
