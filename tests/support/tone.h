#pragma once
// Tone measurement for audio tests: Goertzel power at one frequency and level helpers.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qv::test {

// Power of `freq_hz` in the samples (Goertzel over the whole buffer, Hann-windowed).
double goertzel_power(const std::vector<int16_t>& samples, double sample_rate, double freq_hz);

// How many dB the power at `signal_hz` stands above that at `reference_hz` (large when the reference is silent).
double tone_margin_db(const std::vector<int16_t>& samples, double sample_rate, double signal_hz, double reference_hz);

double rms(const std::vector<int16_t>& samples);

// The highest normalised cross-correlation (-1..1) of `part` found inside `whole`, `part`
// starting anywhere from 0 to `max_lag_s` into `whole`; `part` is resampled to `whole`'s rate
// first (linearly). A coarse search at about 4 kHz finds the lag, the full rate refines it.
double peak_correlation(const std::vector<int16_t>& whole, double whole_rate, const std::vector<int16_t>& part,
                        double part_rate, double max_lag_s);

// Where a tone of `freq_hz` is heard: the first and last 10 ms window (seconds from the start)
// whose level is above `min_rms` and whose power at `freq_hz` stands 20 dB above that at
// `reference_hz`; nullopt when no window is.
std::optional<std::pair<double, double>> tone_span(const std::vector<int16_t>& samples, double sample_rate,
                                                   double freq_hz, double reference_hz, double min_rms = 500.0);

// A sine of `freq_hz` at `amplitude` (0..1 of full scale).
std::vector<float> sine_wave(double freq_hz, double sample_rate, double seconds, double amplitude);

}  // namespace qv::test
