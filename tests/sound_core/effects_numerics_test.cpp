// Pitch shift and linear resampling: the sizes the shift plans, exact values on a constant,
// the early exits, bad ratios, the pitch actually moving; resampling tables and its shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "sound_core/fft.h"
#include "sound_core/voice_effects.h"

namespace qv::sound_core {
namespace {

struct PlanCase {
  size_t n;
  double r;
  detail::PitchShiftPlan want;
};

TEST(PitchShiftPlan, SizesFollowTheRatio) {
  const PlanCase cases[] = {
      {2048, 0.92, {278, 1884, 4, 1884}},
      {2048, 0.78, {328, 1597, 4, 1597}},
      {2048, 0.5, {512, 1040, 3, 1040}},
      {24000, 0.78, {328, 18720, 71, 18720}},
      {4096, 2.0, {128, 8192, 25, 7424}},
      {4096, 8.0, {64, 32768, 49, 13568}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << "@" << c.r);
    const auto p = detail::pitch_shift_plan(c.n, c.r);
    EXPECT_EQ(p.hop_ana, c.want.hop_ana);
    EXPECT_EQ(p.comp_len, c.want.comp_len);
    EXPECT_EQ(p.frames, c.want.frames);
    EXPECT_EQ(p.valid_len, c.want.valid_len);
  }
}

TEST(PitchShift, ConstantComesOutExactWhereTheWindowReaches) {
  const std::vector<float> in(2048, 0.5f);
  const std::vector<float> out = _pitch_shift_preserve_len(in, 0.92);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i <= 34; ++i) EXPECT_EQ(out[i], 0.0f) << i;
  for (size_t i = 1913; i < 2048; ++i) EXPECT_EQ(out[i], 0.0f) << i;
  for (size_t i = 36; i <= 1911; ++i) ASSERT_EQ(out[i], 0.5f) << i;
  for (size_t i : {35, 1912}) {
    EXPECT_GT(out[i], 0.0f) << i;
    EXPECT_LT(out[i], 0.5f) << i;
  }
}

TEST(PitchShift, ShortInputsAndNearUnitRatiosComeBackUnchanged) {
  std::vector<float> short_in(2047);
  for (size_t i = 0; i < short_in.size(); ++i) short_in[i] = std::sin(0.01f * static_cast<float>(i));
  EXPECT_EQ(_pitch_shift_preserve_len(short_in, 0.5), short_in);
  EXPECT_TRUE(_pitch_shift_preserve_len({}, 0.78).empty());

  std::vector<float> in(4096);
  for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.02f * static_cast<float>(i));
  for (double r : {1.0, 0.99, 1.01, 0.9801, 1.0199}) EXPECT_EQ(_pitch_shift_preserve_len(in, r), in) << r;
  EXPECT_NE(_pitch_shift_preserve_len(in, 0.98), in);
}

TEST(PitchShift, ALongLineBeforeLeavesNothingInAShortOne) {
  // The shift's work arrays are reused between calls; what a longer line left there must not
  // reach the next one.
  std::vector<float> short_line(5000), long_line(90000);
  for (size_t i = 0; i < short_line.size(); ++i) short_line[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  for (size_t i = 0; i < long_line.size(); ++i) long_line[i] = 0.9f - 0.00001f * static_cast<float>(i % 7);
  for (double r : {0.78, 0.92, 1.25}) {
    const std::vector<float> first = _pitch_shift_preserve_len(short_line, r);
    (void)_pitch_shift_preserve_len(long_line, r);
    EXPECT_EQ(_pitch_shift_preserve_len(short_line, r), first) << r;
  }
}

TEST(PitchShift, RatiosThatCannotBePlannedAreBadInput) {
  const std::vector<float> in(2048, 0.1f);
  const double inf = std::numeric_limits<double>::infinity();
  for (double r : {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300}) {
    EXPECT_THROW(_pitch_shift_preserve_len(in, r), std::invalid_argument) << r;
  }
  // Tiny ratios still plan one frame instead of overflowing the hop.
  EXPECT_EQ(_pitch_shift_preserve_len(in, 1e-300).size(), in.size());
}

// Frequency of the strongest bin of `x` at `rate`.
double peak_hz(const std::vector<float>& x, double rate) {
  RealFft fft(x.size());
  for (size_t i = 0; i < x.size(); ++i) fft.real()[i] = x[i];
  fft.forward();
  size_t best = 1;
  for (size_t k = 1; k < fft.bins(); ++k) {
    if (std::abs(fft.spectrum()[k]) > std::abs(fft.spectrum()[best])) best = k;
  }
  return static_cast<double>(best) * rate / static_cast<double>(x.size());
}

// The overlap-add does not align phases: a pure tone's phase jumps between frames put its
// strongest line at 162.5 Hz in the stretched signal (a multiple of the synthesis frame rate),
// and the interpolation back to n lowers that by 18720 / 24000 to about 127 Hz.
TEST(PitchShift, LowersA200HzTone) {
  const double rate = 24000;
  std::vector<float> in(24000);
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 200.0 * static_cast<double>(i) / rate));
  }
  const std::vector<float> out = _pitch_shift_preserve_len(in, 0.78);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_NEAR(peak_hz(out, rate), 162.5 * 18720.0 / 24000.0, 1.0);
}

std::vector<float> values(const SampleBuffer& b) { return b.data(); }

TEST(ResampleLinear, FrameCountsAndValues) {
  const float a = 0.3f;
  const float b = -0.6f;
  const auto two = SampleBuffer::mono({a, b});
  const std::vector<float> thirds = {a, static_cast<float>(a + (double(b) - a) / 3.0),
                                     static_cast<float>(a + 2.0 * (double(b) - a) / 3.0), b};
  EXPECT_EQ(values(_resample_linear(two, 24000, 48000)), thirds);

  const auto five = SampleBuffer::mono({1, 2, 3, 4, 5});
  EXPECT_EQ(values(_resample_linear(five, 48000, 24000)), (std::vector<float>{1, 5}));  // 2.5 -> 2
  const auto three = SampleBuffer::mono({1, 2, 3});
  EXPECT_EQ(values(_resample_linear(three, 48000, 24000)), (std::vector<float>{1, 3}));  // 1.5 -> 2
  EXPECT_EQ(values(_resample_linear(two, 48000, 4800)), (std::vector<float>{a}));         // 0.2 -> 0 -> 1

  std::vector<float> ramp(22050);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 22050.0f;
  const SampleBuffer up = _resample_linear(SampleBuffer::mono(ramp), 22050, 48000);
  ASSERT_EQ(up.frames(), 48000u);
  EXPECT_FALSE(up.is_two_d());
  EXPECT_EQ(up.data().front(), ramp.front());
  EXPECT_EQ(up.data().back(), ramp.back());
}

TEST(ResampleLinear, ColumnsStayApartAndTwoDStaysTwoD) {
  const auto one_col = SampleBuffer::frames_by_channels({0, 1, 2, 3}, 4, 1);
  const SampleBuffer r1 = _resample_linear(one_col, 24000, 48000);
  EXPECT_TRUE(r1.is_two_d());
  EXPECT_EQ(r1.frames(), 8u);
  EXPECT_EQ(r1.channels(), 1u);

  const auto stereo = SampleBuffer::frames_by_channels({0, 10, 1, 10, 2, 10, 3, 10}, 4, 2);
  const SampleBuffer r2 = _resample_linear(stereo, 24000, 48000);
  ASSERT_EQ(r2.frames(), 8u);
  ASSERT_EQ(r2.channels(), 2u);
  for (size_t f = 0; f < 8; ++f) {
    EXPECT_FLOAT_EQ(r2.at(f, 0), static_cast<float>(3.0 * f / 7.0)) << f;
    EXPECT_EQ(r2.at(f, 1), 10.0f) << f;
  }
}

// Position j of `count` over n frames, as the interpolation defines it: x = j (n - 1) / (count - 1)
// (the last exactly n - 1), the two neighbours of floor(x) mixed in double.
float interpolated(const std::vector<float>& v, size_t n, size_t c, size_t ch, size_t j, size_t count) {
  const double last = static_cast<double>(n - 1);
  const double x = j + 1 == count ? last : static_cast<double>(j) * (last / static_cast<double>(count - 1));
  const auto k = static_cast<size_t>(x);
  if (k >= n - 1) return v[(n - 1) * c + ch];
  const double a = v[k * c + ch];
  const double b = v[(k + 1) * c + ch];
  return static_cast<float>(a + (x - static_cast<double>(k)) * (b - a));
}

TEST(ResampleLinear, EveryRatioAndLayoutGivesTheDoubleInterpolation) {
  // Up and down by small and large steps (the vector code reads neighbours from one load up to
  // a step of about 2 and gathers them beyond), lengths around a vector's width and the last
  // samples, mono and interleaved.
  struct Case {
    size_t frames;
    size_t channels;
    int src;
    int dst;
  };
  const Case cases[] = {{2, 1, 24000, 48000},    {3, 1, 8000, 48000},     {9, 1, 24000, 48000},
                        {17, 1, 44100, 48000},   {1000, 1, 48000, 44100}, {1001, 1, 24000, 22080},
                        {4099, 1, 24000, 12500}, {4099, 1, 24000, 11900}, {5000, 1, 48000, 8000},
                        {777, 2, 44100, 48000},  {778, 2, 48000, 16000},  {301, 3, 16000, 48000},
                        {72000, 1, 24000, 48000}};
  uint32_t seed = 1;
  for (const Case& k : cases) {
    std::vector<float> v(k.frames * k.channels);
    for (float& x : v) x = static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
    const SampleBuffer in = k.channels == 1 ? SampleBuffer::mono(v) : SampleBuffer::frames_by_channels(v, k.frames, k.channels);
    const SampleBuffer out = _resample_linear(in, k.src, k.dst);
    const size_t count = out.frames();
    ASSERT_EQ(count, static_cast<size_t>(std::nearbyint(static_cast<double>(k.frames) * k.dst / k.src))) << k.frames;
    for (size_t j = 0; j < count; ++j) {
      for (size_t ch = 0; ch < k.channels; ++ch) {
        ASSERT_EQ(out.at(j, ch), interpolated(v, k.frames, k.channels, ch, j, count))
            << k.frames << " frames " << k.src << "->" << k.dst << " at " << j << "/" << ch;
      }
    }
  }
}

TEST(ResampleLinear, UntouchedCases) {
  const auto some = SampleBuffer::frames_by_channels({0.1f, 0.2f, 0.3f, 0.4f}, 2, 2);
  EXPECT_EQ(_resample_linear(some, 48000, 48000), some);
  for (auto [src, dst] : {std::pair{0, 48000}, {48000, 0}, {-1, 48000}, {48000, -24000}}) {
    EXPECT_EQ(_resample_linear(some, src, dst), some) << src << "->" << dst;
  }
  const auto one = SampleBuffer::mono({0.7f});
  EXPECT_EQ(_resample_linear(one, 24000, 48000), one);
  const auto none = SampleBuffer::frames_by_channels({}, 0, 2);
  EXPECT_EQ(_resample_linear(none, 24000, 48000), none);
}

}  // namespace
}  // namespace qv::sound_core
