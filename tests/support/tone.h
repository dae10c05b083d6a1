#pragma once
// Tone measurement for audio tests: Goertzel power at one frequency and level helpers.
#include <cstdint>
#include <vector>

namespace qv::test {

// Power of `freq_hz` in the samples (Goertzel over the whole buffer, Hann-windowed).
double goertzel_power(const std::vector<int16_t>& samples, double sample_rate, double freq_hz);

// How many dB the power at `signal_hz` stands above that at `reference_hz` (large when the reference is silent).
double tone_margin_db(const std::vector<int16_t>& samples, double sample_rate, double signal_hz, double reference_hz);

double rms(const std::vector<int16_t>& samples);

// A sine of `freq_hz` at `amplitude` (0..1 of full scale).
std::vector<float> sine_wave(double freq_hz, double sample_rate, double seconds, double amplitude);

}  // namespace qv::test
