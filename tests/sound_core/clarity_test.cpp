// The clarity filter: what is passed through, removed, levelled and limited.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sound_core/clarity.h"
#include "sound_core/facilities.h"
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

}  // namespace
}  // namespace qv::sound_core
