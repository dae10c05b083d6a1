// The per-chunk speech test: level gate, constant signals, band share, flatness and
// zero-crossing rate.
#include <gtest/gtest.h>

#include "sound_core/facilities.h"
#include "sound_core/speech_detect.h"
#include "sound_core/test_signals.h"

namespace qv::sound_core {
namespace {

using test::alternating_pcm;
using test::sine_pcm;

// One row of the table. Without with_numeric the numeric facility is taken away, and the level
// alone decides.
struct FrameCase {
  const char* name;
  std::string pcm;
  double rate;
  double threshold;
  bool with_numeric;
  bool expected;
};

TEST(SpeechFrame, Table) {
  // 1 kHz at 16 kHz has 16 samples a cycle, so at phase 0 every eighth sample is exactly zero and
  // no two neighbours have opposite signs. Phase 0.3 moves the samples off zero and makes the
  // crossings countable.
  const std::string voiced = sine_pcm(1000, 16000, 640, 3000, 0.3);
  // Several rows work as pairs that differ in one thing: +-1000 passes with 100 samples, too few
  // for more than the level gate, and fails with 640; the noise and the constant signal fail with
  // the facility and pass without it.
  const FrameCase cases[] = {
      {"empty", "", 16000, 0, true, false},
      {"one byte", "\x7F", 16000, 0, true, false},
      {"100 samples +-1000: level alone", alternating_pcm(100, 1000), 16000, 300, true, true},
      {"level equal to the threshold passes", alternating_pcm(100, 300), 16000, 300, true, true},
      {"level just below the threshold", alternating_pcm(100, 300), 16000, 300.5, true, false},
      {"constant 1000", test::pcm_of(std::vector<int16_t>(640, 1000)), 16000, 300, true, false},
      {"1 kHz at phase 0.3", voiced, 16000, 300, true, true},
      {"1 kHz with a stray byte", voiced + "\x55", 16000, 300, true, true},
      {"1 kHz at phase 0: no crossing is negative", sine_pcm(1000, 16000, 640, 3000), 16000, 300, true, false},
      {"100 Hz: outside the band", sine_pcm(100, 16000, 640, 3000, 0.3), 16000, 300, true, false},
      {"6 kHz: outside the band", sine_pcm(6000, 16000, 640, 3000, 0.3), 16000, 300, true, false},
      {"640 samples +-1000: all at the top bin", alternating_pcm(640, 1000), 16000, 300, true, false},
      {"gaussian sigma 3000: crossings too frequent", test::gaussian_pcm(640, 3000, 12345), 16000, 300, true, false},
      {"rate 4000 spaces bins as 8000", sine_pcm(1000, 8000, 640, 3000, 0.3), 4000, 300, true, true},
      {"rate 0 spaces bins as 8000", sine_pcm(1000, 8000, 640, 3000, 0.3), 0, 300, true, true},
      {"4096 frames at 48 kHz", sine_pcm(1000, 48000, 4096, 3000, 0.3), 48000, 300, true, true},
      {"no facility: level decides, noise", test::gaussian_pcm(640, 3000, 12345), 16000, 300, false, true},
      {"no facility: constant", test::pcm_of(std::vector<int16_t>(640, 1000)), 16000, 300, false, true},
      {"no facility: quiet", alternating_pcm(640, 100), 16000, 300, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row changes its own copy of the handles, and the override lasts for one pass of the
    // loop, so a removed facility does not reach the next row.
    FacilityHandles h = facility_handles();
    if (!c.with_numeric) h.numeric.reset();
    ScopedFacilityOverride scope(h);
    EXPECT_EQ(is_speech_frame(c.pcm, c.rate, c.threshold), c.expected);
  }
}

// Which answer comes out does not matter here; a repeat must not depend on anything left over from
// an earlier call.
TEST(SpeechFrame, SameBlockSameAnswer) {
  const std::string block = test::gaussian_pcm(640, 800, 99);
  const bool first = is_speech_frame(block);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(is_speech_frame(block), first);
}

// A NaN rate is not treated like 0 or 4000, which fall back to 8000: it throws, and the caller has
// to be ready for that.
TEST(SpeechFrame, UnreadableRateReachesTheCaller) {
  EXPECT_THROW(is_speech_frame(sine_pcm(1000, 16000, 640, 3000, 0.3), std::nan("")), std::invalid_argument);
}

}  // namespace
}  // namespace qv::sound_core
