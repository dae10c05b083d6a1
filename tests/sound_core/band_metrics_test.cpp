// Speech-band metrics of WAV clips and the loopback clip test, including clips that are
// malformed, cut short or foreign.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sound_core/facilities.h"
#include "sound_core/speech_detect.h"
#include "sound_core/test_signals.h"
#include "sound_core/wav.h"

namespace qv::sound_core {
namespace {

using test::pcm_of;
using test::sine_pcm;
using test::wav_clip;

// Declares 16000 Hz and one channel whatever the bytes hold, so a tone keeps its named frequency
// only if it was generated at 16000 Hz.
std::string mono16k(const std::string& pcm) { return pcm16_to_wav_bytes(pcm, 16000, 1); }

// A negative rms means the case leaves the level unchecked. The other figures are the reported,
// already rounded ones: a half-scale sine has 0.5 / sqrt(2) = 0.35355, listed as 0.3536.
struct MetricsCase {
  const char* name;
  std::string wav;
  double rms, sp, low;
  bool passes;
};

TEST(BandMetrics, MeasuredClips) {
  std::vector<int16_t> stereo;
  // 256 frames are just enough to be measured, since the 255-frame clip further down yields no
  // metrics. The peak of 9000 also keeps every sample away from -32768, whose negation does not
  // fit in 16 bits.
  for (int16_t s : test::sine(700, 16000, 256, 9000)) {
    stereo.push_back(s);
    stereo.push_back(static_cast<int16_t>(-s));
  }
  // 1 kHz and 5 kHz in whole cycles with the 1 kHz share of power exactly 0.4996.
  std::vector<int16_t> mix(16000);
  const double a1 = 8000.0;
  // Power goes with amplitude squared, so the 1 kHz share is 1 / (1 + 0.5004 / 0.4996) = 0.4996.
  // a5 comes to about 8006.4, and the two peaks together stay near 16006, well inside the 16-bit
  // range.
  const double a5 = a1 * std::sqrt(0.5004 / 0.4996);
  for (size_t i = 0; i < mix.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    mix[i] = static_cast<int16_t>(a1 * std::sin(2 * std::numbers::pi * 1000 * t + 0.3) + a5 * std::sin(2 * std::numbers::pi * 5000 * t + 0.7));
  }
  // Silence must give zero ratios, and a constant offset counts towards rms but towards neither
  // band. The 0.4996 clip must pass, so the limit of 0.5 is inclusive and applies to the rounded
  // share. In the last case the 300 Hz tone would be read as 150 Hz, a low-band tone, if the
  // declared 4000 Hz were used as it stands.
  const MetricsCase cases[] = {
      {"256 zero samples", mono16k(std::string(512, '\0')), 0.0, 0.0, 0.0, false},
      {"256 samples of 16384: DC only", mono16k(pcm_of(std::vector<int16_t>(256, 16384))), 0.5, 0.0, 0.0, false},
      {"stereo with opposite channels mixes to silence", wav_clip(pcm_of(stereo), 16000, 2), 0.0, 0.0, 0.0, false},
      {"1 kHz at half scale", mono16k(sine_pcm(1000, 16000, 16000, 16384)), 0.3536, 1.0, 0.0, true},
      {"100 Hz", mono16k(sine_pcm(100, 16000, 16000, 16384)), 0.3536, 0.0, 1.0, false},
      {"5 kHz: loud but in neither band", mono16k(sine_pcm(5000, 16000, 16000, 16384, 0.3)), 0.3536, 0.0, 0.0, false},
      // One-hertz bins: each band's edge bins, on either side.
      {"199 Hz is low", mono16k(sine_pcm(199, 16000, 16000, 16384)), 0.3536, 0.0, 1.0, false},
      {"200 Hz opens the speech band", mono16k(sine_pcm(200, 16000, 16000, 16384)), 0.3536, 1.0, 0.0, true},
      {"3400 Hz closes the speech band", mono16k(sine_pcm(3400, 16000, 16000, 16384)), 0.3536, 1.0, 0.0, true},
      {"3401 Hz is past it", mono16k(sine_pcm(3401, 16000, 16000, 16384)), 0.3536, 0.0, 0.0, false},
      {"amplitude 0.1", mono16k(sine_pcm(1000, 16000, 16000, 3276.8)), 0.0707, 1.0, 0.0, true},
      {"band share 0.4996 reports 0.5", mono16k(pcm_of(mix)), -1, 0.5, 0.0, true},
      {"declared 4000 Hz is analysed as 8000", wav_clip(sine_pcm(300, 8000, 8000, 16384), 4000, 1), 0.3536, 1.0, 0.0,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = compute_wav_speech_band_metrics(c.wav);
    // Stops the test on an absent result, because the lines below dereference it.
    ASSERT_TRUE(m);
    if (c.rms >= 0) {
      EXPECT_DOUBLE_EQ(m->rms, c.rms);
    }
    EXPECT_DOUBLE_EQ(m->sp_ratio, c.sp);
    EXPECT_DOUBLE_EQ(m->low_ratio, c.low);
    EXPECT_EQ(is_loopback_speech_clip(c.wav), c.passes);
  }
}

TEST(BandMetrics, ThresholdArgument) {
  const std::string hum = mono16k(sine_pcm(100, 16000, 16000, 16384));
  EXPECT_FALSE(is_loopback_speech_clip(hum));
  // The hum's speech share is 0.0, so passing at a threshold of 0.0 shows that equality is enough.
  EXPECT_TRUE(is_loopback_speech_clip(hum, 0.0));
  EXPECT_EQ(LOOPBACK_SPEECH_BAND_MIN_RATIO, 0.5);
}

// A chunk of any id with its body (and the pad byte when the size is odd).
std::string chunk(const std::string& id, const std::string& body, int64_t declared = -1) {
  std::string out = id;
  // The size field is little-endian and leaves out the pad byte; a negative declared value writes
  // the body's true length.
  test::put_le(out, declared < 0 ? body.size() : static_cast<uint64_t>(declared), 4);
  out += body;
  if (body.size() % 2) out.push_back('\0');
  return out;
}

// A clip that cannot be measured is let through, not rejected. The base tone has 1000 frames,
// enough to be measured, so each case built on its full length fails only through its own defect.
TEST(BandMetrics, UnmeasurableClipsAreAbsentAndPass) {
  const std::string tone = sine_pcm(1000, 16000, 1000, 16384);
  const std::string good = mono16k(tone);
  // The 24 bytes from offset 12 are the whole fmt chunk: 8 of header and 16 of body.
  std::string data_first = "RIFF" + std::string(4, '\0') + "WAVE" + chunk("data", tone) + good.substr(12, 24);
  std::string fmt_ff = good.substr(0, 16) + std::string("\xFF\xFF\xFF\xFF", 4) + good.substr(20);
  // Skipping this chunk with its pad byte means moving 2^32 bytes on, a step that becomes 0 in
  // 32-bit arithmetic.
  std::string unknown_ff = good.substr(0, 12) + "LIST" + std::string("\xFF\xFF\xFF\xFF", 4) + good.substr(12);
  const struct {
    const char* name;
    std::string wav;
  } cases[] = {
      {"empty", ""},
      {"not RIFF", std::string(600, 'x')},
      {"RIFF but not WAVE", std::string("RIFF\x10\0\0\0AVI ", 12) + good.substr(12)},
      {"header cut inside fmt", good.substr(0, 30)},
      {"header cut before data", good.substr(0, 36)},
      {"fmt chunk size 0xFFFFFFFF", fmt_ff},
      {"unknown chunk size 0xFFFFFFFF", unknown_ff},
      {"data before fmt", data_first},
      {"8 bits", wav_clip(std::string(1000, '\x80'), 16000, 1, 8)},
      {"255 frames", mono16k(sine_pcm(1000, 16000, 255, 16384))},
      {"1000 frames declared, 200 held", wav_clip(sine_pcm(1000, 16000, 200, 16384), 16000, 1, 16, 2000)},
      {"data size 0xFFFFFFFF, 200 held", wav_clip(sine_pcm(1000, 16000, 200, 16384), 16000, 1, 16, 0xFFFFFFFF)},
      {"no channels", wav_clip(tone, 16000, 0)},
      {"float format", [&] {
         std::string w = good;
         // Offset 20 is the low byte of the format tag, where 1 is integer PCM and 3 is float.
         w[20] = 3;
         return w;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A heap copy of exactly the clip's size, so a read past its end is caught by AddressSanitizer.
    std::vector<char> exact(c.wav.begin(), c.wav.end());
    const std::string_view view(exact.data(), exact.size());
    EXPECT_FALSE(compute_wav_speech_band_metrics(view));
    EXPECT_TRUE(is_loopback_speech_clip(view));
  }
}

TEST(BandMetrics, UnknownChunksAndLongDataAreHandled) {
  const std::string tone = sine_pcm(1000, 16000, 1000, 16384);
  const std::string good = mono16k(tone);
  const auto expected = compute_wav_speech_band_metrics(good);
  // Without this, the comparisons below would also hold between two absent results.
  ASSERT_TRUE(expected);
  // An odd-sized unknown chunk before fmt and its pad byte are skipped.
  const std::string with_list = wav_clip(tone, 16000, 1, 16, -1, chunk("LIST", "abc"));
  EXPECT_EQ(compute_wav_speech_band_metrics(with_list), expected);
  // A data chunk declaring more than it holds is read as far as it goes.
  const std::string long_decl = wav_clip(tone, 16000, 1, 16, 0xFFFFFFFF);
  // The same declared size gives no metrics with 200 frames held; here 1000 are held, so the
  // minimum is met by what is present.
  EXPECT_EQ(compute_wav_speech_band_metrics(long_decl), expected);
  // Bytes after the declared data are not samples.
  std::string trailing = good + std::string(600, '\x7F');
  // Read as samples, the extra bytes would be 300 values of 32639 and would change the level.
  EXPECT_EQ(compute_wav_speech_band_metrics(trailing), expected);
}

TEST(BandMetrics, WithoutTheNumericFacilityNothingIsMeasured) {
  ScopedFacilityOverride none(FacilityHandles{});
  const std::string hum = mono16k(sine_pcm(100, 16000, 16000, 16384));
  EXPECT_FALSE(compute_wav_speech_band_metrics(hum));
  // The default threshold rejects this hum when it can be measured, so it passes here only because
  // the metrics are absent.
  EXPECT_TRUE(is_loopback_speech_clip(hum));
}

}  // namespace
}  // namespace qv::sound_core
