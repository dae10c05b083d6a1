// Voice presets: band edges of every gain rule, preset names, shapes, the radio's seeded hiss
// and tones, level bounds, odd lengths and concurrent use.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "sound_core/voice_effects.h"

namespace qv::sound_core {
namespace {

using detail::GainRule;

// The angle is worked out in double and rounded to float once per sample, so long lines gather no
// drift. Phase starts at 0, so sample 0 is exactly 0.
std::vector<float> sine(double hz, int rate, size_t n, double amp) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return v;
}

// One probe of a gain table. `hz` doubles as the bin index, which holds only while bins lie 1 Hz
// apart, as in the test below.
struct EdgeCase {
  GainRule rule;
  size_t hz;
  float gain;
};

// Probes sit on both sides of an edge to pin down which side owns it. A band includes both its
// limits: calm_eq gives 1.45 at 140 and at 420, but 1.0 at 139 and 421. Where two bands meet, the
// limit stays with the lower one: 1800 still gives 1.0 and 1801 gives 0.35.
TEST(VoiceEffectGains, BandEdgesAtOneHertzBins) {
  // n = sr = 24000: bin k is exactly k Hz.
  const EdgeCase cases[] = {
      {GainRule::calm_eq, 139, 1.0f},        {GainRule::calm_eq, 140, 1.45f},     {GainRule::calm_eq, 420, 1.45f},
      {GainRule::calm_eq, 421, 1.0f},        {GainRule::calm_eq, 1800, 1.0f},     {GainRule::calm_eq, 1801, 0.35f},
      {GainRule::calm_eq, 3600, 0.35f},      {GainRule::calm_eq, 3601, 0.08f},    {GainRule::calm_eq, 12000, 0.08f},
      {GainRule::deep_warm, 64, 1.0f},       {GainRule::deep_warm, 65, 2.6f},     {GainRule::deep_warm, 280, 2.6f},
      {GainRule::deep_warm, 281, 1.35f},     {GainRule::deep_warm, 700, 1.35f},   {GainRule::deep_warm, 701, 1.0f},
      {GainRule::deep_warm, 2800, 1.0f},     {GainRule::deep_warm, 2801, 0.38f},  {GainRule::bassboost_boomy, 44, 1.0f},
      {GainRule::bassboost_boomy, 45, 6.8f}, {GainRule::bassboost_boomy, 340, 6.8f}, {GainRule::bassboost_boomy, 341, 2.4f},
      {GainRule::bassboost_boomy, 950, 2.4f}, {GainRule::bassboost_boomy, 951, 1.0f}, {GainRule::radio_mask, 0, 0.0f},
      {GainRule::radio_mask, 449, 0.0f},     {GainRule::radio_mask, 450, 1.0f},   {GainRule::radio_mask, 2400, 1.0f},
      {GainRule::radio_mask, 2401, 0.0f},    {GainRule::radio_hiss, 549, 0.0f},   {GainRule::radio_hiss, 550, 1.0f},
      {GainRule::radio_hiss, 2300, 1.0f},    {GainRule::radio_hiss, 2301, 0.0f},
  };
  for (const auto& c : cases) {
    // A real transform of 24000 samples has 24000 / 2 + 1 = 12001 bins, so index 12000, the
    // highest one probed, is the last entry.
    const std::vector<float> g = detail::gain_table(c.rule, 24000, 24000);
    ASSERT_EQ(g.size(), 12001u);
    EXPECT_EQ(g[c.hz], c.gain) << static_cast<int>(c.rule) << " at " << c.hz << " Hz";
  }
}

TEST(VoiceEffect, PresetNamesAreTrimmedAndLowerCasedUnknownIsNormal) {
  const auto in = SampleBuffer::mono(sine(300, 24000, 24000, 0.6));
  EXPECT_EQ(apply_voice_effect(in, 24000, "  Deep "), apply_voice_effect(in, 24000, "deep"));
  const SampleBuffer normal = apply_voice_effect(in, 24000, "normal");
  for (const char* name : {"", "   ", "unknown", "normal ", "NORMAL"}) {
    EXPECT_EQ(apply_voice_effect(in, 24000, name), normal) << '"' << name << '"';
  }
  // Needed for the first comparison to mean anything: if "  Deep " and "deep" both fell back to
  // normal, they would be equal too.
  EXPECT_NE(apply_voice_effect(in, 24000, "deep"), normal);
}

TEST(VoiceEffect, NormalClipsEachChannelAndIgnoresTheRate) {
  // Three interleaved frames of two channels. 1.5 and 0.99 come down to 0.98 and -2.0 comes up to
  // -0.98, while 0.5, 0.1 and -0.98 pass unchanged. A rate of 0 is accepted because this preset
  // does not depend on it.
  const auto in = SampleBuffer::frames_by_channels({1.5f, -2.0f, 0.5f, 0.1f, -0.98f, 0.99f}, 3, 2);
  const SampleBuffer out = apply_voice_effect(in, 0, "normal");
  EXPECT_EQ(out, SampleBuffer::frames_by_channels({0.98f, -0.98f, 0.5f, 0.1f, -0.98f, 0.98f}, 3, 2));
  EXPECT_EQ(apply_voice_effect(in, 48000, "normal"), out);
}

TEST(VoiceEffect, ShapesAreKept) {
  const std::vector<float> mono = sine(220, 24000, 6000, 0.5);
  std::vector<float> stereo(mono.size() * 2);
  // The right channel is the left times -0.5, so their mean is a quarter of the left. Channels
  // handled separately would come out different, and a factor of -1 would cancel the mean to
  // silence and prove nothing.
  for (size_t i = 0; i < mono.size(); ++i) {
    stereo[2 * i] = mono[i];
    stereo[2 * i + 1] = -0.5f * mono[i];
  }
  const SampleBuffer deep = apply_voice_effect(SampleBuffer::frames_by_channels(stereo, mono.size(), 2), 24000, "deep");
  ASSERT_TRUE(deep.is_two_d());
  ASSERT_EQ(deep.frames(), mono.size());
  ASSERT_EQ(deep.channels(), 2u);
  // Both output channels carry the one line made from the mean, so they must match exactly, not
  // just closely.
  for (size_t f = 0; f < deep.frames(); ++f) ASSERT_EQ(deep.at(f, 0), deep.at(f, 1)) << f;

  const SampleBuffer col = apply_voice_effect(SampleBuffer::frames_by_channels(mono, mono.size(), 1), 24000, "deep");
  EXPECT_TRUE(col.is_two_d());
  EXPECT_EQ(col.channels(), 1u);
  // One column: its mean is itself, so it matches the mono result sample for sample.
  EXPECT_EQ(col.data(), apply_voice_effect(SampleBuffer::mono(mono), 24000, "deep").data());

  for (const char* preset : {"normal", "calm", "radio", "deep", "bassboost_troll"}) {
    // Three ways to hold no samples: no frames, frames without channels (5 * 0), and an empty mono
    // line. Each comes back equal to what went in, before a transform of length 0 could be
    // attempted.
    for (const SampleBuffer& empty : {SampleBuffer::frames_by_channels({}, 0, 2),
                                      SampleBuffer::frames_by_channels({}, 5, 0), SampleBuffer::mono({})}) {
      EXPECT_EQ(apply_voice_effect(empty, 24000, preset), empty) << preset;
    }
  }
  // The optional overload hands an absent buffer back as absent, even for the preset that adds
  // sound to silence.
  EXPECT_FALSE(apply_voice_effect(std::optional<SampleBuffer>{}, 24000, "radio").has_value());
}

TEST(VoiceEffect, SilenceStaysSilentExceptOnTheRadio) {
  const auto silence = SampleBuffer::mono(std::vector<float>(24000, 0.0f));
  // Gains multiply zeros, and the bass preset's added wave is scaled by the input's own level, so
  // nothing can appear from silence here.
  for (const char* preset : {"calm", "deep", "bassboost_troll"}) {
    EXPECT_EQ(apply_voice_effect(silence, 24000, preset), silence) << preset;
  }
  const SampleBuffer radio = apply_voice_effect(silence, 24000, "radio");
  EXPECT_EQ(apply_voice_effect(silence, 24000, "radio"), radio);  // bit-identical: reseeded each call
  double middle_energy = 0.0;
  // The span leaves out the two tones: at 24000 the click covers the first 1680 samples and the
  // beep starts at 24000 - 1920 = 22080. The 20000 samples between them hold the hiss alone.
  for (size_t i = 2000; i < 22000; ++i) middle_energy += double(radio.data()[i]) * radio.data()[i];
  EXPECT_GT(middle_energy, 0.0);  // the hiss
  EXPECT_LT(std::sqrt(middle_energy / 20000.0), 0.02);
}

TEST(VoiceEffect, RadioBelow8000HzActsAt8000) {
  // The samples are the same in each call and only the stated rate changes, so equal output shows
  // that 4000, 0 and -5 are all raised to 8000 before bins are mapped to Hz or tone lengths are
  // worked out.
  const auto in = SampleBuffer::mono(sine(1000, 8000, 4000, 0.4));
  const SampleBuffer at8k = apply_voice_effect(in, 8000, "radio");
  EXPECT_EQ(apply_voice_effect(in, 4000, "radio"), at8k);
  EXPECT_EQ(apply_voice_effect(in, 0, "radio"), at8k);
  EXPECT_EQ(apply_voice_effect(in, -5, "radio"), at8k);
}

// First and one-past-last index that the tone touched in a buffer of zeros.
std::pair<size_t, size_t> touched(const std::vector<float>& v) {
  // An untouched buffer gives {size, 0}, so a second value of 0 means that no tone was added. Zero
  // crossings inside the tone do not matter, since only the outermost nonzero samples count.
  size_t first = v.size();
  size_t end = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != 0.0f) {
      first = std::min(first, i);
      end = i + 1;
    }
  }
  return {first, end};
}

TEST(VoiceEffect, RadioClickAndBeepLengths) {
  struct Case {
    int sr;
    size_t click;
    size_t beep;
  };
  // The click lasts 0.07 s and the beep 0.08 s, with fractions dropped: 22050 * 0.07 = 1543.5
  // gives 1543. The buffers of 10000 samples are longer than the longest tone, so nothing is cut
  // short.
  for (const Case c : {Case{8000, 560, 640}, Case{22050, 1543, 1764}, Case{24000, 1680, 1920}, Case{48000, 3360, 3840}}) {
    SCOPED_TRACE(c.sr);
    std::vector<float> click(10000, 0.0f);
    detail::add_radio_click(click, c.sr);
    // The click starts at phase 0, so its first touched sample is the second.
    EXPECT_EQ(touched(click), std::make_pair(size_t{1}, c.click));
    std::vector<float> beep(10000, 0.0f);
    detail::add_radio_beep(beep, c.sr);
    // The beep is aligned to the end of the line and also starts at phase 0. At 24000 it begins at
    // 10000 - 1920 = 8080, and the first nonzero sample is 8081.
    EXPECT_EQ(touched(beep), std::make_pair(10000 - c.beep + 1, size_t{10000}));
  }
  struct Short {
    size_t n;
    bool click;
    bool beep;
  };
  // Lines far shorter than the full tones still get them, down to a minimum: 13 samples for the
  // click and 17 for the beep. One sample fewer leaves the buffer untouched.
  for (const Short s : {Short{12, false, false}, Short{13, true, false}, Short{16, true, false}, Short{17, true, true}}) {
    std::vector<float> a(s.n, 0.0f);
    detail::add_radio_click(a, 24000);
    EXPECT_EQ(touched(a).second != 0, s.click) << s.n;
    std::vector<float> b(s.n, 0.0f);
    detail::add_radio_beep(b, 24000);
    EXPECT_EQ(touched(b).second != 0, s.beep) << s.n;
  }
  // One sample has only the 0 Hz bin, which the radio mask cuts, and it is too short for either
  // tone, so exactly 0 remains.
  EXPECT_EQ(apply_voice_effect(SampleBuffer::mono({0.7f}), 24000, "radio").data(), std::vector<float>{0.0f});
}

TEST(VoiceEffect, RadioKeepsTheSpeechBandOnly) {
  const int sr = 24000;
  const SampleBuffer low = apply_voice_effect(SampleBuffer::mono(sine(100, sr, 24000, 0.5)), sr, "radio");
  const SampleBuffer mid = apply_voice_effect(SampleBuffer::mono(sine(1000, sr, 24000, 0.5)), sr, "radio");
  float low_peak = 0.0f;
  float mid_peak = 0.0f;
  for (size_t i = 3000; i < 21000; ++i) {  // away from the click and the beep
    low_peak = std::max(low_peak, std::fabs(low.data()[i]));
    mid_peak = std::max(mid_peak, std::fabs(mid.data()[i]));
  }
  EXPECT_LT(low_peak, 0.08f);
  // 1000 Hz passes the mask at gain 1, so the expected peak is tanh(1.9) * 0.8, about 0.765. The
  // tolerance leaves room for the hiss, which is also why the 100 Hz peak above is bounded and not
  // required to be 0.
  EXPECT_NEAR(mid_peak, std::tanh(3.8f * 0.5f) * 0.8f, 0.06f);
}

TEST(VoiceEffect, BassboostStaysBelowItsClipAndEveryPresetBelowTheFinalOne) {
  const auto loud = SampleBuffer::mono(sine(120, 24000, 24000, 0.95));
  const SampleBuffer boosted = apply_voice_effect(loud, 24000, "bassboost_troll");
  size_t pinned = 0;
  for (float v : boosted.data()) {
    ASSERT_LE(std::fabs(v), 0.92f);
    // Clipping stores the limit itself, so exact equality finds the clipped samples. 120 Hz lies
    // in the band with gain 6.8, which drives more than half of the line into the limit.
    if (std::fabs(v) == 0.92f) ++pinned;
  }
  EXPECT_GT(pinned, boosted.size() / 2);

  // A prime length and a loud mixture: every preset transforms it and stays in range.
  std::vector<float> mix = sine(180, 24000, 24001, 0.9);
  const std::vector<float> hi = sine(3100, 24000, 24001, 0.9);
  // The sum of the two tones can approach 1.8, well past full scale, so the final limit has real
  // work to do.
  for (size_t i = 0; i < mix.size(); ++i) mix[i] += hi[i];
  for (const char* preset : {"normal", "calm", "radio", "deep", "bassboost_troll"}) {
    const SampleBuffer out = apply_voice_effect(SampleBuffer::mono(mix), 24000, preset);
    ASSERT_EQ(out.size(), 24001u) << preset;
    for (float v : out.data()) ASSERT_LE(std::fabs(v), 0.98f) << preset;
  }
}

TEST(VoiceEffect, BassSubWaveRunsOnPastItsKeptSamples) {
  // The transform is linear and odd, so a line and its negation share the sub-wave term alone:
  // out(x) + out(-x) = 2 * 4.8 * 0.55 * |x| * sin(2 pi 82 t) wherever nothing clips. The line runs
  // past the first 2^18 samples, whose wave is kept between calls; the rest is computed.
  const int rate = 8000;
  // 262144 + 3000 samples. The amplitude of 0.01 keeps the output far from the clip; the expected
  // sum below is at most 5.28 * 0.01 = 0.0528.
  const size_t n = (size_t{1} << 18) + 3000;
  std::vector<float> x = sine(611, rate, n, 0.01);
  std::vector<float> neg(n);
  for (size_t i = 0; i < n; ++i) neg[i] = -x[i];
  const SampleBuffer a = apply_voice_effect(SampleBuffer::mono(x), rate, "bassboost_troll");
  const SampleBuffer b = apply_voice_effect(SampleBuffer::mono(neg), rate, "bassboost_troll");
  ASSERT_EQ(a.size(), n);
  // A step of 7 keeps the loop short and still puts more than 400 checks past the kept samples.
  for (size_t i = 0; i < n; i += 7) {
    // Time and angle are rounded to float here because the tolerance demands it. Near the end the
    // angle is about 17000 radians, where neighbouring floats are about 0.002 apart, so an angle
    // kept in double could differ by far more than 1e-6 allows.
    const float t = static_cast<float>(i) / static_cast<float>(rate);
    const double want = 2.0 * 4.8 * 0.55 * std::fabs(x[i]) * std::sin(static_cast<float>(2.0 * std::numbers::pi * 82.0) * t);
    ASSERT_NEAR(a.data()[i] + b.data()[i], want, 1e-6) << i;
  }
}

TEST(VoiceEffect, ShortInputsSkipThePitchShiftButNotTheFilters) {
  // 4800 Hz falls on a bin of a 1000-sample transform at 24 kHz (24 Hz apart), above 3600 Hz:
  // cut to 8 %, then tanh(1.1 x) * 0.72.
  const auto in = SampleBuffer::mono(sine(4800, 24000, 1000, 0.5));
  // 1000 samples are below the 2048 that the pitch shift needs. The tone fills exactly 200
  // periods, so its energy stays in one bin and a single gain describes the whole result.
  const SampleBuffer calm = apply_voice_effect(in, 24000, "calm");
  ASSERT_EQ(calm.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_NEAR(calm.data()[i], std::tanh(1.1f * 0.08f * in.data()[i]) * 0.72f, 1e-5f) << i;
  }
}

TEST(VoiceEffect, ConcurrentCallsAgreeWithASingleThread) {
  const auto in = SampleBuffer::mono(sine(240, 22050, 22050 * 2, 0.7));
  const char* presets[] = {"calm", "radio", "deep", "bassboost_troll"};
  std::vector<SampleBuffer> want;
  for (const char* p : presets) want.push_back(apply_voice_effect(in, 22050, p));
  std::vector<std::thread> threads;
  // Plain ints, not bools: std::vector<bool> packs its elements into shared words, and writes from
  // several threads to neighbouring elements would race.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      bool all = true;
      for (int round = 0; round < 3; ++round) {
        // The start is rotated by the thread's number, so different presets tend to run at the
        // same time: thread 1 goes radio, deep, bassboost_troll, calm. After a first mismatch the
        // remaining calls are skipped.
        for (size_t p = 0; p < 4; ++p) all = all && apply_voice_effect(in, 22050, presets[(p + t) % 4]) == want[(p + t) % 4];
      }
      ok[t] = all ? 1 : 0;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
}

}  // namespace
}  // namespace qv::sound_core
