// One clip on one output device: the push-to-talk key around it, the gain bounds, channel
// layout, the second attempt at the device's default rate, and the failure text.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "sound_core/facilities.h"
#include "sound_core/tts_fakes.h"
#include "sound_core/tts_playback.h"
#include "sound_core/voice_effects.h"

namespace qv::sound_core {
namespace {

using test::EventLog;
using test::FakeAudioOutput;
using test::FakeDevice;

// The fake clock, the fake output and a key that records its presses, all in force.
struct OutputRig {
  FakeClock clock{100.0};
  ScopedClockOverride clock_override{clock};
  EventLog log;
  FakeAudioOutput output{&clock, &log};
  std::vector<std::pair<std::string, double>> key_times;  // "down v" / "up v" -> time
  bool press_result = true;
  bool press_throws = false;
  // Declared after the members its key function uses, so it is destroyed before them. The function
  // captures this, so the rig has to stay where it was built.
  ScopedTtsPlaybackSeams seams{TtsPlaybackSeams{&output, nullptr, nullptr, [this](const std::string& k, bool down) {
                                                  // Thrown before the log entry is made, so a press
                                                  // that throws leaves no "down" event. A release is
                                                  // not affected.
                                                  if (press_throws && down) throw std::runtime_error("no keyboard");
                                                  const std::string e = (down ? "down " : "up ") + k;
                                                  log.add(e);
                                                  key_times.emplace_back(e, clock.now());
                                                  // press_result applies to presses; a release reports
                                                  // true whatever the flags say.
                                                  return down ? press_result : true;
                                                }}};
  TtsKeyCallback mark(const std::string& what) {
    return [this, what](const std::string& key) { log.add(what + " " + key); };
  }
  std::vector<std::string> errors;
  TtsErrorCallback on_error() {
    return [this](const std::string& m) { errors.push_back(m); };
  }
};

// The phase advances 0.05 radians a frame, about 126 frames a cycle, so samples differ along the
// clip and a frame-by-frame comparison can tell a shifted or truncated copy from the whole.
SampleBuffer tone(size_t frames, float level = 0.5f) {
  std::vector<float> v(frames);
  for (size_t i = 0; i < frames; ++i) v[i] = level * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  return SampleBuffer::mono(std::move(v));
}

using Events = std::vector<std::string>;

// The key is given as "  V " and comes out as "v" in both marks and both strokes, so it is trimmed
// and lowercased before anyone sees it. The marks enclose the strokes: the start mark precedes the
// press and the end mark follows the release.
TEST(TtsOutput, KeyIsHeldAroundTheSoundWithItsMarks) {
  OutputRig rig;
  const double t0 = rig.clock.now();
  _play_on_output_stream(tone(4800), 48000, 1.0, 3, std::string("  V "), rig.on_error(), rig.mark("mark"),
                         rig.mark("unmark"));
  EXPECT_EQ(rig.log.events(), (Events{"mark v", "down v", "write", "up v", "unmark v"}));
  const auto played = rig.output.played();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].device, 3);
  EXPECT_DOUBLE_EQ(rig.key_times.at(0).second, t0);
  // The key leads the sound by 0.08 s and outlasts it by 0.18 s. The clip is 4800 frames at 48000
  // Hz, or 0.1 s, so counted from t0 the press is at 0, the first frame at 0.08, the last at 0.18
  // and the release at 0.36.
  EXPECT_DOUBLE_EQ(played[0].first_frame_at, t0 + 0.08);
  EXPECT_DOUBLE_EQ(played[0].last_frame_at, t0 + 0.08 + 0.1);
  EXPECT_DOUBLE_EQ(rig.key_times.at(1).second, played[0].last_frame_at + 0.18);
  EXPECT_TRUE(rig.errors.empty());
}

TEST(TtsOutput, KeyFailuresStillPlayAndOweTheRightCallbacks) {
  {
    SCOPED_TRACE("the start mark throws: no press, no end mark");
    OutputRig rig;
    _play_on_output_stream(tone(480), 48000, 1.0, 3, std::string("v"), nullptr,
                           [](const std::string&) { throw std::runtime_error("busy"); }, rig.mark("unmark"));
    // The end mark is owed once the start mark has returned normally. Here it threw, so neither
    // the press nor the end mark follows, yet the clip is still written.
    EXPECT_EQ(rig.log.events(), (Events{"write"}));
  }
  {
    SCOPED_TRACE("the press reports false: no wait, no release, the end mark still comes");
    OutputRig rig;
    rig.press_result = false;
    const double t0 = rig.clock.now();
    _play_on_output_stream(tone(480), 48000, 1.0, 3, std::string("v"), nullptr, rig.mark("mark"), rig.mark("unmark"));
    EXPECT_EQ(rig.log.events(), (Events{"mark v", "down v", "write", "unmark v"}));
    // The 0.08 s lead belongs to a successful press; without one the first frame goes out at once.
    EXPECT_DOUBLE_EQ(rig.output.played().at(0).first_frame_at, t0);
  }
  {
    SCOPED_TRACE("the press throws: as false");
    OutputRig rig;
    rig.press_throws = true;
    _play_on_output_stream(tone(480), 48000, 1.0, 3, std::string("v"), nullptr, rig.mark("mark"), rig.mark("unmark"));
    // No "down v" here because the rig throws before logging it. The start mark had already
    // succeeded, so its end mark is still due.
    EXPECT_EQ(rig.log.events(), (Events{"mark v", "write", "unmark v"}));
  }
  // A key of blanks trims to nothing and is treated like an absent one.
  for (const std::optional<std::string>& key : {std::optional<std::string>{}, std::optional<std::string>{"  "}}) {
    SCOPED_TRACE("no key: no marks, no press");
    OutputRig rig;
    _play_on_output_stream(tone(480), 48000, 1.0, std::nullopt, key, nullptr, rig.mark("mark"), rig.mark("unmark"));
    EXPECT_EQ(rig.log.events(), (Events{"write"}));
  }
}

TEST(TtsOutput, NothingHappensWithoutFramesOrWithoutTheAudioLibrary) {
  OutputRig rig;
  // An empty clip is dropped before the start mark, whether it has one channel or, as in the next
  // call, two. It does not count as an error either.
  _play_on_output_stream(SampleBuffer::mono({}), 48000, 1.0, 3, std::string("v"), rig.on_error(), rig.mark("mark"));
  _play_on_output_stream(SampleBuffer::frames_by_channels({}, 0, 2), 48000, 1.0, 3, std::string("v"), rig.on_error());
  FacilityHandles none = facility_handles();
  // Clears PortAudio in a local set of handles, which the scoped override puts in force for the
  // inner block.
  none.portaudio.reset();
  {
    ScopedFacilityOverride missing(none);
    _play_on_output_stream(tone(480), 48000, 1.0, 3, std::string("v"), rig.on_error(), rig.mark("mark"));
  }
  // One check covers the three calls: a start mark, a key press or a write from any of them would
  // have left an entry in the shared log.
  EXPECT_TRUE(rig.log.events().empty());
  EXPECT_EQ(rig.output.opens(), 0);
  EXPECT_TRUE(rig.errors.empty());
}

TEST(TtsOutput, GainIsHeldWithinBoundsAndChannelsFollowTheShape) {
  struct Case {
    double volume;
    double gain;
  };
  // Gain is clamped to 0.05 through 1.5: volumes 0 and -2 both give 0.05, so zero is very quiet
  // and not mute, while 3 gives 1.5. Values between the bounds pass unchanged.
  for (const Case c : {Case{0.0, 0.05}, Case{-2.0, 0.05}, Case{3.0, 1.5}, Case{1.0, 1.0}, Case{0.5, 0.5}}) {
    OutputRig rig;
    const SampleBuffer in = tone(100);
    _play_on_output_stream(in, 24000, c.volume);
    const auto played = rig.output.played();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].channels, 1);
    EXPECT_EQ(played[0].rate, 24000);
    for (size_t i = 0; i < 100; ++i) {
      // Compares exactly: the product is formed in double and then narrowed to float. The tone
      // peaks at 0.5, so even a gain of 1.5 stays at or below 0.75, within full scale.
      ASSERT_EQ(played[0].frames[i], static_cast<float>(in.data()[i] * c.gain)) << c.volume << " at " << i;
    }
  }
  OutputRig rig;
  // Two frames of two interleaved channels; at gain 1.0 they must reach the device in the same
  // order.
  const auto stereo = SampleBuffer::frames_by_channels({0.1f, -0.1f, 0.2f, -0.2f}, 2, 2);
  _play_on_output_stream(stereo, 24000, 1.0);
  ASSERT_EQ(rig.output.played().size(), 1u);
  EXPECT_EQ(rig.output.played()[0].channels, 2);
  EXPECT_EQ(rig.output.played()[0].frames, stereo.data());
}

// When the clip's own rate is refused, the clip is converted to the device's default rate and
// tried again. A rate that is absent, zero or unavailable for want of a description becomes 48000,
// 6000 is raised to 8000, and 44100.7 is truncated to 44100.
TEST(TtsOutput, SecondAttemptAtTheDevicesDefaultRate) {
  struct Case {
    const char* what;
    FakeDevice device;
    int want_rate;
  };
  FakeDevice no_rate;
  no_rate.default_rate = std::nullopt;
  FakeDevice zero_rate;
  zero_rate.default_rate = 0.0;
  FakeDevice undescribed;
  undescribed.described = false;
  FakeDevice slow;
  slow.default_rate = 6000.0;
  FakeDevice cd;
  cd.default_rate = 44100.7;
  const Case cases[] = {{"no rate", no_rate, 48000}, {"rate 0", zero_rate, 48000}, {"no description", undescribed, 48000},
                        {"6000", slow, 8000},       {"44100", cd, 44100}};
  // Taken by value because the loop adds the refused rate to its copy of the device.
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    OutputRig rig;
    // Refusing the clip's own rate makes the first attempt fail and forces the second.
    c.device.refused_rates = {22050};
    rig.output.set_device(5, c.device);
    const SampleBuffer in = tone(2205);
    _play_on_output_stream(in, 22050, 1.0, 5, std::nullopt, rig.on_error());
    const auto played = rig.output.played();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].rate, c.want_rate);
    // The expected frames are built with _resample_linear itself, so this checks which conversion
    // gets played, not whether the interpolation is right.
    EXPECT_EQ(played[0].frames, _resample_linear(SampleBuffer::frames_by_channels(in.data(), 2205, 1), 22050, c.want_rate).data());
    // A first failure that the second attempt makes good is not reported.
    EXPECT_TRUE(rig.errors.empty());
  }
}

TEST(TtsOutput, AWriteBrokenMidwayIsReplayedFromTheFirstFrame) {
  OutputRig rig;
  FakeDevice d;
  d.default_rate = 24000.0;  // same as the clip: the second attempt is a plain retry
  // The first stream breaks after 700 of 2400 frames. The second starts again at frame 0 instead
  // of resuming at 700, so the fake records 700 frames and then the full 2400.
  d.fail_first_write_at = 700;
  rig.output.set_device(2, d);
  const SampleBuffer in = tone(2400);
  _play_on_output_stream(in, 24000, 1.0, 2, std::nullopt, rig.on_error());
  const auto played = rig.output.played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_FALSE(played[0].completed);
  EXPECT_EQ(played[0].frames.size(), 700u);
  EXPECT_TRUE(played[1].completed);
  EXPECT_EQ(played[1].rate, 24000);
  EXPECT_EQ(played[1].frames, in.data());
  EXPECT_TRUE(rig.errors.empty());
}

TEST(TtsOutput, BothAttemptsFailingGiveTheTextAndStillReleaseTheKey) {
  OutputRig rig;
  FakeDevice dead;
  dead.unopenable = true;
  rig.output.set_device(9, dead);
  _play_on_output_stream(tone(480), 48000, 1.0, 9, std::string("v"), rig.on_error(), rig.mark("mark"),
                         rig.mark("unmark"));
  // Two failed attempts produce a single message, holding the error's type in parentheses and then
  // its text.
  EXPECT_EQ(rig.errors, (std::vector<std::string>{"Ses çıkışı açılamadı (PortAudioError): Invalid device"}));
  EXPECT_EQ(rig.log.events(), (Events{"mark v", "down v", "up v", "unmark v"}));
  ASSERT_EQ(rig.key_times.size(), 2u);
  // With no sound in between, the hold is just the lead and the tail: 0.08 + 0.18 = 0.26 s.
  EXPECT_NEAR(rig.key_times[1].second - rig.key_times[0].second, 0.08 + 0.18, 1e-9);
  // One open for each attempt.
  EXPECT_EQ(rig.output.opens(), 2);

  // Without a handler, or with one that throws, the call still returns normally.
  _play_on_output_stream(tone(480), 48000, 1.0, 9);
  // An exception from the error handler must not escape the playback call; if it did, this test
  // would fail here.
  _play_on_output_stream(tone(480), 48000, 1.0, 9, std::nullopt,
                         [](const std::string&) { throw std::runtime_error("handler"); });
}

}  // namespace
}  // namespace qv::sound_core
