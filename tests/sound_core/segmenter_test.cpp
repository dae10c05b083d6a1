// The utterance segmenter: capacities and floors, delivered and discarded utterances, the
// length limit, the echo gate and the adaptive noise floor.
#include <gtest/gtest.h>

#include <cmath>

#include "sound_core/segmenter.h"
#include "sound_core/test_signals.h"

namespace qv::sound_core {
namespace {

// 20 ms at 16 kHz.
const std::string kVoiced = test::sine_pcm(1000, 16000, 320, 3000, 0.3);
// 320 zero samples, the same 20 ms as kVoiced, so with the default step a duration is the number
// of chunks times 0.02.
const std::string kSilent(640, '\0');

UtteranceSegmenterOptions defaults(double threshold = 300) {
  UtteranceSegmenterOptions o;
  o.sample_rate = 16000;
  o.rms_threshold = threshold;
  return o;
}

TEST(Segmenter, PrerollAndTailCapacities) {
  struct Case {
    double chunk_sec;
    size_t expected;
  };
  // The capacity stands for about a quarter of a second whatever the chunk length: 12 x 0.02 and 6
  // x 0.04 are both 0.24 s, 3 x 0.0853 is 0.256 s. A one-second chunk is longer than that and
  // still keeps one.
  for (const Case& c : {Case{0.02, 12}, Case{0.04, 6}, Case{4096.0 / 48000.0, 3}, Case{1.0, 1}}) {
    auto o = defaults();
    o.chunk_sec = c.chunk_sec;
    UtteranceSegmenter s(o);
    EXPECT_EQ(s.preroll_capacity(), c.expected) << c.chunk_sec;
    EXPECT_EQ(s.tail_keep_chunks, c.expected) << c.chunk_sec;
  }
}

// Values below their lower bound are raised to it without an error, so each expectation here is
// the bound and not the value written. The later NaN replaces the 0.05 in min_speech_sec.
TEST(Segmenter, ConstructionFloors) {
  UtteranceSegmenterOptions o = defaults();
  o.sample_rate = 4000;
  o.silence_timeout_sec = 0.1;
  o.max_utterance_sec = 0.5;
  o.chunk_sec = 0.001;
  o.min_speech_sec = 0.05;
  o.min_total_sec = 0.1;
  o.ambient_mult = 1.0;
  o.ambient_cap = 100;
  o.min_speech_sec = std::nan("");  // max(0.1, NaN) keeps the bound
  UtteranceSegmenter s(o);
  EXPECT_EQ(s.sample_rate, 8000);
  EXPECT_EQ(s.silence_timeout_sec, 0.3);
  EXPECT_EQ(s.max_utterance_sec, 1.0);
  EXPECT_EQ(s.chunk_sec, 0.005);
  EXPECT_EQ(s.min_speech_sec, 0.1);
  EXPECT_EQ(s.min_total_sec, 0.2);
  EXPECT_EQ(s.ambient_mult, 1.2);
  EXPECT_EQ(s.ambient_cap, 300.0);
  // The ambient floor starts at 0.45 of the threshold: 0.45 x 300 = 135.
  EXPECT_EQ(s.ambient_rms(), 135.0);

  // A fractional rate is cut, not rounded: 16000.9 gives 16000. A NaN rate or an infinite pre-roll
  // has no usable whole number, and there the constructor throws instead of falling back to a
  // bound.
  o = defaults();
  o.sample_rate = 16000.9;
  EXPECT_EQ(UtteranceSegmenter(o).sample_rate, 16000);
  o.sample_rate = std::nan("");
  EXPECT_THROW(UtteranceSegmenter{o}, std::invalid_argument);
  o = defaults();
  o.preroll_sec = INFINITY;
  EXPECT_THROW(UtteranceSegmenter{o}, std::invalid_argument);
}

// Feeds `n` copies of `chunk`; every step must give `voiced` and nothing flushed.
void feed(UtteranceSegmenter& s, const std::string& chunk, int n, bool voiced) {
  // A failed ASSERT leaves this helper but not the test that called it, which then goes on with
  // fewer chunks fed; the index in the message tells how many went in.
  for (int i = 0; i < n; ++i) {
    const SegmentStepResult r = s.process_chunk(chunk);
    ASSERT_EQ(r.voiced, voiced) << i;
    ASSERT_FALSE(r.flushed) << i;
  }
}

// 59 silent chunks (1.18 s) do not end the utterance and the 60th (1.2 s) does. Of those 60 just
// 12 are kept as tail, so the result is 5 pre-roll + 20 voiced + 12 tail = 37 chunks, or 0.74 s.
TEST(Segmenter, UtteranceWithPrerollAndTrimmedTail) {
  UtteranceSegmenter s(defaults());
  feed(s, kSilent, 5, false);
  feed(s, kVoiced, 20, true);
  feed(s, kSilent, 59, false);
  const SegmentStepResult r = s.process_chunk(kSilent);
  EXPECT_FALSE(r.voiced);
  ASSERT_TRUE(r.flushed);
  EXPECT_EQ(r.flushed->first, std::string(5 * 640, '\0') + [] {
    std::string v;
    for (int i = 0; i < 20; ++i) v += kVoiced;
    return v;
  }() + std::string(12 * 640, '\0'));
  EXPECT_DOUBLE_EQ(r.flushed->second, 37 * 0.02);
  // The silence that was trimmed off must not turn into the pre-roll of the next utterance.
  EXPECT_FALSE(s.pending());
  EXPECT_EQ(s.preroll_size(), 0u);
}

TEST(Segmenter, TooLittleSpeechOrTooShortIsDiscarded) {
  struct Case {
    int voiced_chunks;
    double min_total_sec;
    size_t expect_chunks;  // 0: discarded
  };
  // 13 voiced chunks are 0.26 s of speech and fail although 13 + 12 tail chunks (0.5 s) would pass
  // the 0.4 s total; 15 are 0.3 s and pass. The total is judged after trimming: 15 + 12 = 27
  // chunks are 0.54 s, under 1.0, while the untrimmed 75 chunks would be 1.5 s.
  for (const Case& c : {Case{13, 0.4, 0}, Case{15, 0.4, 27}, Case{15, 1.0, 0}}) {
    SCOPED_TRACE(c.voiced_chunks);
    auto o = defaults();
    o.min_total_sec = c.min_total_sec;
    UtteranceSegmenter s(o);
    feed(s, kVoiced, c.voiced_chunks, true);
    feed(s, kSilent, 59, false);
    const SegmentStepResult r = s.process_chunk(kSilent);
    EXPECT_FALSE(r.voiced);
    EXPECT_FALSE(s.pending());
    if (c.expect_chunks == 0) {
      EXPECT_FALSE(r.flushed);
    } else {
      ASSERT_TRUE(r.flushed);
      EXPECT_EQ(r.flushed->first.size(), c.expect_chunks * 640);
      EXPECT_DOUBLE_EQ(r.flushed->second, c.expect_chunks * 0.02);
    }
  }
}

TEST(Segmenter, MaximumLengthEndsOnThe301stChunk) {
  UtteranceSegmenter s(defaults());
  feed(s, kVoiced, 300, true);  // 300 additions of 0.02 stay just below 6.0
  // The chunk that reaches the limit still belongs to the utterance, and the result reports voiced
  // and flushed together. Nothing is trimmed, since there is no silent tail.
  const SegmentStepResult r = s.process_chunk(kVoiced);
  EXPECT_TRUE(r.voiced);
  ASSERT_TRUE(r.flushed);
  EXPECT_EQ(r.flushed->first.size(), 301u * 640);
  EXPECT_DOUBLE_EQ(r.flushed->second, 301 * 0.02);
  s.process_chunk(kVoiced);
  EXPECT_EQ(s.chunks.size(), 1u);  // a new utterance, no pre-roll
}

TEST(Segmenter, EchoGateDropsTheUtteranceAndThePreroll) {
  UtteranceSegmenter s(defaults());
  feed(s, kSilent, 4, false);
  feed(s, kVoiced, 10, true);
  // The third argument is the gate. A gated chunk counts as unvoiced however loud it is, and the
  // pending utterance is dropped without being delivered.
  const SegmentStepResult gated = s.process_chunk(kVoiced, std::nullopt, true);
  EXPECT_FALSE(gated.voiced);
  EXPECT_FALSE(gated.flushed);
  EXPECT_FALSE(s.pending());
  feed(s, kSilent, 3, false);
  // Three silent chunks are waiting as pre-roll here; one gated chunk empties it, so the next
  // utterance starts with its own voiced chunk alone.
  s.process_chunk(kSilent, std::nullopt, true);
  EXPECT_EQ(s.preroll_size(), 0u);
  s.process_chunk(kVoiced);
  EXPECT_EQ(s.chunks.size(), 1u);
  // The dropped utterance never comes back.
  feed(s, kSilent, 59, false);
  const SegmentStepResult end = s.process_chunk(kSilent);
  EXPECT_FALSE(end.flushed);  // one voiced chunk is too little speech
}

// A step given with the call replaces the default 0.02 for that chunk alone, and has its own lower
// bound: 0.001 counts as 0.002. The sums are 0.002, then 0.022 with the default, then 0.072 after
// 0.05.
TEST(Segmenter, ChunkStep) {
  UtteranceSegmenter s(defaults());
  s.process_chunk(kVoiced, 0.001);
  EXPECT_DOUBLE_EQ(s.voiced_sec, 0.002);
  s.process_chunk(kVoiced);
  EXPECT_DOUBLE_EQ(s.voiced_sec, 0.022);
  s.process_chunk(kVoiced, 0.05);
  EXPECT_DOUBLE_EQ(s.active_speech_sec, 0.072);
}

TEST(Segmenter, OwnerWritesApplyFromTheNextChunk) {
  UtteranceSegmenter s(defaults());
  s.rms_threshold = 5000;  // above the voiced chunk's level of about 2121
  EXPECT_FALSE(s.process_chunk(kVoiced).voiced);
  s.rms_threshold = 300;
  // The constructor would have raised 0.1 to 0.3, which needs 15 silent chunks; written directly,
  // five are enough.
  s.silence_timeout_sec = 0.1;  // no floor on owner writes
  feed(s, kVoiced, 20, true);
  feed(s, kSilent, 4, false);
  EXPECT_TRUE(s.process_chunk(kSilent).flushed);  // 5 x 0.02 >= 0.1
}

// With the defaults the floor starts at 135, and the level to exceed is 2.5 x 135 = 337.5 instead
// of 300.
UtteranceSegmenterOptions adaptive(double threshold = 300) {
  auto o = defaults(threshold);
  o.adaptive_noise_floor = true;
  return o;
}

TEST(Segmenter, AdaptiveFloorFollowsTheAmbientLevel) {
  {  // No utterance pending: level 320 is below 337.5 and pulls the floor to 153.5.
    // The floor moves a tenth of the way to the level: 135 + 0.1 x (320 - 135) = 153.5.
    UtteranceSegmenter s(adaptive());
    EXPECT_FALSE(s.process_chunk(test::alternating_pcm(320, 320)).voiced);
    EXPECT_DOUBLE_EQ(s.ambient_rms(), 153.5);
  }
  struct Case {
    int16_t level;
    double floor_after;
  };
  // With an utterance pending the floor falls fast and rises slowly. Level 100 gives 135 - 0.1 x
  // 35 = 131.5, but 200 gives 135 + 0.012 x 65 = 135.78. Level 300 is above 1.6 x 135 = 216 and
  // leaves the floor alone, so quiet speech does not raise it.
  for (const Case& c : {Case{100, 131.5}, Case{200, 135.78}, Case{300, 135.0}, Case{0, 121.5}}) {
    SCOPED_TRACE(c.level);
    UtteranceSegmenter s(adaptive());
    ASSERT_TRUE(s.process_chunk(kVoiced).voiced);  // level 2121: far above 1.6 x 135, floor unchanged
    ASSERT_DOUBLE_EQ(s.ambient_rms(), 135.0);
    EXPECT_FALSE(s.process_chunk(test::alternating_pcm(320, c.level)).voiced);
    EXPECT_NEAR(s.ambient_rms(), c.floor_after, 1e-9);
  }
}

TEST(Segmenter, AdaptiveThresholdIsCappedAndOwnerThresholdWins) {
  // A speech-like chunk of level about 320: voiced at 300, not above an ambient-derived 337.5.
  const std::string soft = test::sine_pcm(1000, 16000, 320, 320 * std::sqrt(2.0), 0.3);
  EXPECT_TRUE(UtteranceSegmenter(defaults()).process_chunk(soft).voiced);
  EXPECT_FALSE(UtteranceSegmenter(adaptive()).process_chunk(soft).voiced);

  UtteranceSegmenter s(adaptive());
  // Alternating samples fail the speech test by their spectrum, so they stay unvoiced even at a
  // level above the threshold and keep pulling the floor. After 200 steps of a tenth the gap of
  // 265 has all but vanished.
  for (int i = 0; i < 200; ++i) s.process_chunk(test::alternating_pcm(320, 400));
  EXPECT_NEAR(s.ambient_rms(), 400.0, 1e-3);
  // 400 x 2.5 = 1000, capped at 680.
  EXPECT_FALSE(s.process_chunk(test::sine_pcm(1000, 16000, 320, 670 * std::sqrt(2.0), 0.3)).voiced);
  // The unvoiced 670 chunk has itself moved the floor, so it is built up again from the seed
  // before the other side of the cap is tried.
  s.reset();
  for (int i = 0; i < 200; ++i) s.process_chunk(test::alternating_pcm(320, 400));
  EXPECT_TRUE(s.process_chunk(test::sine_pcm(1000, 16000, 320, 690 * std::sqrt(2.0), 0.3)).voiced);

  UtteranceSegmenter raised(adaptive());
  raised.rms_threshold = 1000;  // above ambient_cap, which keeps 680
  EXPECT_FALSE(raised.process_chunk(test::sine_pcm(1000, 16000, 320, 990 * std::sqrt(2.0), 0.3)).voiced);
  EXPECT_TRUE(raised.process_chunk(test::sine_pcm(1000, 16000, 320, 1010 * std::sqrt(2.0), 0.3)).voiced);
}

// The seed is worked out again at reset: 0.45 x 400 = 180, neither the 135 of construction nor the
// 153.5 reached since.
TEST(Segmenter, ResetReseedsFromTheCurrentThreshold) {
  UtteranceSegmenter s(adaptive());
  s.process_chunk(test::alternating_pcm(320, 320));
  s.rms_threshold = 400;
  s.reset();
  EXPECT_DOUBLE_EQ(s.ambient_rms(), 180.0);
  EXPECT_FALSE(s.pending());
  EXPECT_EQ(s.preroll_size(), 0u);
  EXPECT_EQ(s.silence_run, 0.0);
}

}  // namespace
}  // namespace qv::sound_core
