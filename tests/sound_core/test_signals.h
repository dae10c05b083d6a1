/*
 * Builds repeatable sounds as byte strings for the tests. The generators fill a vector of int16
 * samples and hand it to pcm_of, which lays them out low byte first on any host; samples_of goes
 * the other way. Noise comes from a generator seeded on each call, so no state is shared and the
 * order of calls does not matter. wav_clip puts a header before bytes made by any of them.
 */
#pragma once
// Test signals as PCM16 bytes: sines, alternating levels, seeded noise, and WAV clips.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace qv::sound_core::test {

// Going through uint16_t makes the shift well defined for negative samples: -2 is 0xFFFE and
// becomes the bytes FE FF.
inline std::string pcm_of(const std::vector<int16_t>& samples) {
  std::string out(samples.size() * 2, '\0');
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto u = static_cast<uint16_t>(samples[i]);
    out[2 * i] = static_cast<char>(u & 0xFF);
    out[2 * i + 1] = static_cast<char>(u >> 8);
  }
  return out;
}

inline std::vector<int16_t> samples_of(const std::string& pcm) {
  std::vector<int16_t> out(pcm.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // Without the uint8_t casts a signed char such as 0xFE would widen to a negative int and
    // overwrite the high byte. An odd last byte is ignored.
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(pcm[2 * i]) |
                                                         (static_cast<uint8_t>(pcm[2 * i + 1]) << 8)));
  }
  return out;
}

// amplitude in int16 units, rounded to the nearest integer sample.
inline std::vector<int16_t> sine(double freq, double rate, size_t n, double amplitude, double phase = 0.0) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) {
    // Nothing is clamped, so the amplitude has to stay within 32767.
    s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * freq * i / rate + phase)));
  }
  return s;
}

inline std::string sine_pcm(double freq, double rate, size_t n, double amplitude, double phase = 0.0) {
  return pcm_of(sine(freq, rate, n, amplitude, phase));
}

// +level, -level, ...: RMS exactly `level`.
inline std::string alternating_pcm(size_t n, int16_t level) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = (i % 2 == 0) ? level : static_cast<int16_t>(-level);
  return pcm_of(s);
}

inline std::string gaussian_pcm(size_t n, double sigma, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> dist(0.0, sigma);
  std::vector<int16_t> s(n);
  // The bounds are long because std::lround returns long and std::clamp takes one type. Rare
  // samples beyond the range are held at its ends instead of wrapping.
  for (auto& v : s) v = static_cast<int16_t>(std::clamp(std::lround(dist(gen)), -32768L, 32767L));
  return pcm_of(s);
}

inline std::string uniform_pcm(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(-32768, 32767);
  std::vector<int16_t> s(n);
  for (auto& v : s) v = static_cast<int16_t>(dist(gen));
  return pcm_of(s);
}

// Bytes of v above the requested count are dropped; the count may be at most 8, the width of v.
inline void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A plain RIFF/WAVE clip with a chosen format; `declared` overrides the data chunk's size.
inline std::string wav_clip(const std::string& data, uint32_t rate, uint16_t channels, uint16_t bits = 16,
                            int64_t declared = -1, const std::string& extra_chunk_before_fmt = "") {
  std::string fmt;
  put_le(fmt, 1, 2);
  put_le(fmt, channels, 2);
  put_le(fmt, rate, 4);
  // Bytes per second, for example 48000 x 2 x 16 / 8 = 192000. The product is formed in 64 bits so
  // that a high rate cannot overflow before the division.
  put_le(fmt, uint64_t{rate} * channels * bits / 8, 4);
  put_le(fmt, channels * bits / 8, 2);
  put_le(fmt, bits, 2);
  // The extra chunk goes in as it is, so it must bring its own id and size.
  std::string body = "WAVE" + extra_chunk_before_fmt + "fmt ";
  put_le(body, 16, 4);
  body += fmt;
  body += "data";
  // A declared size changes this field alone; the data and the outer RIFF size keep the real
  // length, so a clip can claim more or less than it holds.
  put_le(body, declared < 0 ? data.size() : static_cast<uint64_t>(declared), 4);
  body += data;
  std::string out = "RIFF";
  put_le(out, body.size(), 4);
  return out + body;
}

}  // namespace qv::sound_core::test
