// The FFT wrapper against a naive DFT (prime and composite lengths), and the analysis
// functions called from several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "sound_core/clarity.h"
#include "sound_core/fft.h"
#include "sound_core/speech_detect.h"
#include "sound_core/test_signals.h"
#include "sound_core/wav.h"

namespace qv::sound_core {
namespace {

// n values in [-1, 1), seeded by n.
std::vector<double> uniform_noise(size_t n) {
  std::mt19937 gen(static_cast<uint32_t>(n));
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = dist(gen);
  return x;
}

class FftLength : public testing::TestWithParam<size_t> {};

TEST_P(FftLength, MatchesANaiveDftAndInvertsExactly) {
  const size_t n = GetParam();
  const std::vector<double> x = uniform_noise(n);
  RealFft fft(n, true);
  std::copy(x.begin(), x.end(), fft.real());
  fft.forward();
  double worst = 0.0;
  // Every 7th bin and the last: the naive DFT is O(n) per bin.
  for (size_t k = 0; k < fft.bins(); k += (k + 7 < fft.bins() ? 7 : std::max<size_t>(1, fft.bins() - 1 - k))) {
    std::complex<double> ref{};
    for (size_t t = 0; t < n; ++t) {
      ref += x[t] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>((k * t) % n) / n);
    }
    worst = std::max(worst, std::abs(ref - fft.spectrum()[k]));
  }
  EXPECT_LT(worst, 1e-8 * static_cast<double>(n));

  fft.inverse();
  for (size_t i = 0; i < n; ++i) ASSERT_NEAR(fft.real()[i], x[i], 1e-12) << i;
}

INSTANTIATE_TEST_SUITE_P(Lengths, FftLength, testing::Values(1, 2, 127, 640, 4096, 9973));

// Plans are kept per length and shared: objects of one length alive at once use one plan on
// their own buffers, and lengths past the cache's bound are planned for their call.
TEST(FftPlans, SharedAndUncachedPlansGiveTheSameFigures) {
  auto filled = [](RealFft& fft, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (size_t i = 0; i < fft.size(); ++i) fft.real()[i] = dist(gen);
  };
  auto spectrum_of = [&](size_t n, uint32_t seed) {
    RealFft fft(n);
    filled(fft, seed);
    fft.forward();
    return std::vector<std::complex<double>>(fft.spectrum(), fft.spectrum() + fft.bins());
  };
  const auto alone = spectrum_of(1000, 1);
  RealFft a(1000), b(1000, true);
  filled(a, 1);
  filled(b, 2);
  b.forward();
  a.forward();
  EXPECT_EQ(std::vector<std::complex<double>>(a.spectrum(), a.spectrum() + a.bins()), alone);
  EXPECT_EQ(std::vector<std::complex<double>>(b.spectrum(), b.spectrum() + b.bins()), spectrum_of(1000, 2));

  // Many more lengths than the cache keeps: each still transforms and inverts exactly.
  for (size_t n = 3000; n < 3100; ++n) {
    RealFft fft(n, true);
    filled(fft, static_cast<uint32_t>(n));
    const std::vector<double> x(fft.real(), fft.real() + n);
    fft.forward();
    fft.inverse();
    for (size_t i = 0; i < n; i += 97) ASSERT_NEAR(fft.real()[i], x[i], 1e-12) << n;
  }
  EXPECT_EQ(spectrum_of(1000, 1), alone);
}

// A whole take's length is nearly always new: its plans are not kept (each holds tables of the
// take's size), and a short frame length still is.
TEST(FftPlans, LongOneOffLengthsLeaveNoPlanBehind) {
  const size_t before = fft_cached_plan_count();
  for (size_t n : {16385, 48000 * 3 + 1, 48000 * 3 + 7}) {
    RealFft fft(n, true);
    for (size_t i = 0; i < n; ++i) fft.real()[i] = std::sin(0.01 * static_cast<double>(i));
    const std::vector<double> x(fft.real(), fft.real() + n);
    fft.forward();
    fft.inverse();
    for (size_t i = 0; i < n; i += 997) ASSERT_NEAR(fft.real()[i], x[i], 1e-12) << n;
  }
  EXPECT_EQ(fft_cached_plan_count(), before);
  { RealFft frame(1536); }
  EXPECT_LE(fft_cached_plan_count(), before + 1);
  // The clarity filter transforms at a power of two set by the take's duration, so takes of
  // new lengths add no plans.
  enhance_pcm16_speech_clarity(std::string(2 * (48000 * 3 + 11), '\x10'), 48000);
  const size_t with_filter = fft_cached_plan_count();
  for (size_t n : {48000 * 3 + 7, 48000 * 3 - 13, 16000 * 3 + 1}) {
    enhance_pcm16_speech_clarity(std::string(2 * n, '\x10'), n > 100000 ? 48000 : 16000);
  }
  EXPECT_EQ(fft_cached_plan_count(), with_filter);
}

// Long lengths of other factors go through Bluestein's algorithm, long smooth ones through
// FFTW at their own length: both against the naive DFT, both inverting, and an even length
// (packed two samples to a point) beside an odd one and a prime.
TEST(FftLongLengths, MatchTheNaiveDftAndInvert) {
  for (size_t n : {16386, 16387, 48000 * 3 + 1, 48000 * 3 + 2, 143999, 72000, 100003 * 2}) {
    const std::vector<double> x = uniform_noise(n);
    RealFft fft(n, true);
    std::copy(x.begin(), x.end(), fft.real());
    fft.forward();
    double worst = 0.0;
    const size_t bins = fft.bins();
    for (size_t k : {size_t{0}, size_t{1}, size_t{2}, size_t{777}, bins / 3, bins / 2 + 1, bins - 2, bins - 1}) {
      long double re = 0.0L, im = 0.0L;
      for (size_t t = 0; t < n; ++t) {
        const long double a = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>((k * t) % n) / n;
        re += x[t] * std::cos(a);
        im += x[t] * std::sin(a);
      }
      worst = std::max(worst, std::abs(std::complex<double>(static_cast<double>(re), static_cast<double>(im)) -
                                       fft.spectrum()[k]));
    }
    EXPECT_LT(worst, 1e-12 * std::sqrt(static_cast<double>(n))) << n;
    EXPECT_EQ(fft.spectrum()[0].imag(), 0.0) << n;
    if (n % 2 == 0) {
      EXPECT_EQ(fft.spectrum()[bins - 1].imag(), 0.0) << n;
    }

    fft.inverse();
    double err = 0.0;
    for (size_t i = 0; i < n; ++i) err = std::max(err, std::abs(fft.real()[i] - x[i]));
    EXPECT_LT(err, 1e-13) << n;
  }
}

// New long lengths plan nothing once their convolution length is kept, and what is kept stays
// within its bound however many lengths come.
TEST(FftLongLengths, NewLengthsPlanNothingAndKeptPlansStayBounded) {
  { RealFft warm(48000 * 3 + 1, true); }
  const size_t kept = fft_long_plan_count();
  for (size_t n : {48000 * 3 + 3, 48000 * 3 + 5, 48000 * 3 - 1, 48000 * 3 - 3}) {
    RealFft fft(n, true);
    fft.real()[0] = 1.0;
    std::fill(fft.real() + 1, fft.real() + n, 0.0);
    fft.forward();
    fft.inverse();
    EXPECT_NEAR(fft.real()[0], 1.0, 1e-14) << n;
  }
  EXPECT_EQ(fft_long_plan_count(), kept);
  for (size_t n = 20000; n < 600000; n = n * 9 / 8 + 1) RealFft fft(n, true);
  EXPECT_LE(fft_long_plan_points(), size_t{3} << 19);
}

// Threads transforming long lengths at once, of more convolution lengths than are kept: plans
// are evicted while others may still run them, and every round trip stays exact.
TEST(FftThreads, LongLengthsWhilePlansAreEvicted) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < 12; ++i) {
        const size_t n = 40000 + 37001 * ((i * 5 + static_cast<size_t>(t)) % 12);  // odd, even, one smooth
        RealFft fft(n, true);
        for (size_t j = 0; j < n; ++j) fft.real()[j] = std::sin(0.001 * static_cast<double>(j * (t + 1)));
        fft.forward();
        fft.inverse();
        for (size_t j = 0; j < n; j += 101) {
          failures[t] += std::abs(fft.real()[j] - std::sin(0.001 * static_cast<double>(j * (t + 1)))) > 1e-12;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_LE(fft_long_plan_points(), size_t{3} << 19);
}

TEST(FftThreads, MixedAnalysisCallsRunConcurrently) {
  // Planning is serialised, execution is not; each thread checks its own results.
  const std::string frame = test::sine_pcm(1000, 16000, 640, 3000, 0.3);
  const std::string utterance = test::sine_pcm(1000, 16000, 1601, 1638);  // prime-ish length, amplitude 0.05
  const std::string clip = pcm16_to_wav_bytes(test::sine_pcm(1000, 16000, 4096, 16384));
  const std::string filtered_once = enhance_pcm16_speech_clarity(utterance);
  const auto metrics_once = compute_wav_speech_band_metrics(clip);
  ASSERT_TRUE(metrics_once);

  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        switch ((i + t) % 3) {
          case 0:
            failures[t] += enhance_pcm16_speech_clarity(utterance) != filtered_once;
            break;
          case 1:
            failures[t] += !is_speech_frame(frame);
            break;
          default:
            failures[t] += compute_wav_speech_band_metrics(clip) != metrics_once;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace qv::sound_core
