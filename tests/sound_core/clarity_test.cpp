// The clarity filter: what is passed through, removed, levelled and limited.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "sound_core/clarity.h"
#include "sound_core/facilities.h"
#include "sound_core/fft.h"
#include "sound_core/test_signals.h"

namespace qv::sound_core {
namespace {

using test::pcm_of;
using test::samples_of;

int peak_of(const std::string& pcm) {
  int p = 0;
  for (int16_t s : samples_of(pcm)) p = std::max(p, std::abs(static_cast<int>(s)));
  return p;
}

TEST(Clarity, ShortInputComesBackByteForByte) {
  for (size_t len : {size_t{0}, size_t{3}, size_t{127}}) {
    std::string in(len, '\x5A');
    EXPECT_EQ(enhance_pcm16_speech_clarity(in), in) << len;
  }
}

TEST(Clarity, LengthsAndConstantInput) {
  EXPECT_EQ(enhance_pcm16_speech_clarity(pcm_of(std::vector<int16_t>(64, 1234))), std::string(128, '\0'));
  std::string odd = test::sine_pcm(1000, 16000, 64, 3000, 0.3) + "\x01";
  EXPECT_EQ(enhance_pcm16_speech_clarity(odd).size(), 128u);
  // A prime length near 12 s at 16 kHz goes through one transform.
  EXPECT_EQ(enhance_pcm16_speech_clarity(test::sine_pcm(1000, 16000, 191999, 3000)).size(), 2u * 191999);
}

struct SineCase {
  const char* name;
  double freq;
  double amplitude;  // of full scale
  double expect_peak;
  double tolerance;  // of full scale
};

TEST(Clarity, SinesAreFilteredLevelledAndLimited) {
  const SineCase cases[] = {
      {"quiet 1 kHz: full gain 2.2", 1000, 0.05, 0.11, 0.002},
      {"1 kHz at 0.1: gain 1.768", 1000, 0.1, 0.1768, 0.002},
      {"30 Hz: removed", 30, 0.5, 0.0, 2.0 / 32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = enhance_pcm16_speech_clarity(test::sine_pcm(c.freq, 16000, 16000, c.amplitude * 32768));
    EXPECT_NEAR(peak_of(out) / 32768.0, c.expect_peak, c.tolerance);
  }
}

TEST(Clarity, LoudSineIsOnlyRescaled) {
  const std::vector<int16_t> in = test::sine(1000, 16000, 16000, 0.5 * 32768);
  const std::vector<int16_t> out = samples_of(enhance_pcm16_speech_clarity(pcm_of(in)));
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i] * 32767.0 / 32768.0, 1.0) << i;
}

TEST(Clarity, FullScaleSquareIsSoftLimited) {
  std::vector<int16_t> square(16000);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 8) % 2 == 0 ? 32767 : -32768;
  const std::vector<int16_t> out = samples_of(enhance_pcm16_speech_clarity(pcm_of(square)));
  const double limit = 0.92 * std::tanh(1.15) * 32767;  // about 0.752 of full scale
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_NEAR(std::abs(static_cast<int>(out[i])), limit, 0.002 * 32767) << i;
    ASSERT_LT(std::abs(static_cast<int>(out[i])), 0.92 * 32767) << i;
  }
}

TEST(Clarity, LowRatesPlaceBinsAsFor8000) {
  const std::string in = test::sine_pcm(400, 8000, 8000, 3000);
  EXPECT_EQ(enhance_pcm16_speech_clarity(in, 4000), enhance_pcm16_speech_clarity(in, 8000));
  EXPECT_THROW(enhance_pcm16_speech_clarity(in, std::nan("")), std::invalid_argument);
}

TEST(Clarity, WithoutTheNumericFacilityEverythingPassesUnchanged) {
  ScopedFacilityOverride none(FacilityHandles{});
  const std::string in = test::sine_pcm(30, 16000, 16000, 16000);
  EXPECT_EQ(enhance_pcm16_speech_clarity(in), in);
}

// The high-pass the plain way: one real FFT over all n samples, each bin times its gain, and
// the inverse, in double, rounded to float.
std::vector<float> whole_length_high_pass(RealFft& fft, const std::vector<float>& y, int64_t rate) {
  const size_t n = y.size();
  std::copy(y.begin(), y.end(), fft.real());
  fft.forward();
  for (size_t k = 0; k < fft.bins(); ++k) {
    const double f = static_cast<double>(k) * static_cast<double>(rate) / static_cast<double>(n);
    fft.spectrum()[k] *= static_cast<double>(detail::clarity_gain_at(f));
  }
  fft.inverse();
  return std::vector<float>(fft.real(), fft.real() + n);
}

// Takes of many kinds: speech-like (a voiced tone with harmonics, noise, rumble, hum and an
// offset), rumble alone, quiet noise (levelled), full-scale noise and a clipped square (limited).
std::vector<int16_t> take_of(int kind, size_t n, double rate, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_int_distribution<int> full(-32768, 32767);
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double w = 2.0 * std::numbers::pi * t;
    double v = 0.0;
    switch (kind) {
      case 0:
        v = 900.0 + 5000.0 * std::sin(w * 180.0) + 2500.0 * std::sin(w * 360.0 + 1.0) + 1200.0 * std::sin(w * 540.0) +
            3000.0 * std::sin(w * 40.0) + 1500.0 * std::sin(w * 90.0) + 400.0 * noise(gen);
        break;
      case 1:
        v = 12000.0 * std::sin(w * 50.0) + 9000.0 * std::sin(w * 79.5 + 0.3) + 6000.0 * std::sin(w * 104.0);
        break;
      case 2:
        v = 300.0 * noise(gen);
        break;
      case 3:
        v = full(gen);
        break;
      default:
        v = (i / 37) % 2 == 0 ? 32767.0 : -32768.0;
    }
    s[i] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
  }
  return s;
}

// The low band taken off by its own means gives the whole-length transform's figures: the
// same 16-bit output everywhere, and the same float before levelling but for a vanishing few
// samples whose exact value lies within rounding of a float boundary (one step apart then).
TEST(Clarity, HighPassMatchesTheWholeLengthTransform) {
  struct Length {
    size_t n;
    int64_t rate;
  };
  std::vector<Length> lengths = {{64, 8000},     {65, 16000},    {127, 16000},   {128, 48000},   {1000, 8000},
                                 {4096, 16000},  {9973, 16000},  {16384, 44100}, {47981, 16000}, {48000, 16000},
                                 {66150, 44100}, {143999, 48000}, {144000, 48000}, {144001, 48000}, {191999, 16000}};
  std::mt19937 gen(7);
  const int64_t rates[] = {8000, 16000, 22050, 44100, 48000};
  for (int i = 0; i < 12; ++i) {
    lengths.push_back({std::uniform_int_distribution<size_t>(64, 200000)(gen), rates[gen() % 5]});
  }

  size_t samples = 0, float_steps = 0;
  for (const Length& len : lengths) {
    RealFft fft(len.n, true);
    for (int kind = 0; kind < 5; ++kind) {
      SCOPED_TRACE(testing::Message() << "n " << len.n << " rate " << len.rate << " kind " << kind);
      const std::string pcm = pcm_of(take_of(kind, len.n, static_cast<double>(len.rate), static_cast<uint32_t>(len.n)));
      const std::vector<float> y = detail::clarity_centered_samples(pcm);
      std::vector<float> expected = whole_length_high_pass(fft, y, len.rate);
      std::vector<float> got = y;
      detail::clarity_high_pass(got, len.rate);
      for (size_t i = 0; i < len.n; ++i) {
        if (got[i] == expected[i]) continue;
        ++float_steps;
        ASSERT_EQ(std::nextafter(got[i], expected[i]), expected[i]) << i << ": " << got[i] << " vs " << expected[i];
      }
      samples += len.n;
      const std::vector<int16_t> out = samples_of(detail::clarity_level_and_pack(got));
      const std::vector<int16_t> want = samples_of(detail::clarity_level_and_pack(expected));
      EXPECT_EQ(std::mismatch(out.begin(), out.end(), want.begin()).first - out.begin(),
                static_cast<ptrdiff_t>(out.size()));
    }
  }
  EXPECT_LE(float_steps * 100000, samples) << float_steps << " of " << samples << " floats one step apart";
}

}  // namespace
}  // namespace qv::sound_core
