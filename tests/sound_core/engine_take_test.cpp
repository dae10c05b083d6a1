// Microphone stream opening and push-to-talk takes on the fake backend: device and rate
// fallbacks, the cable-output rule, start failures, and the judging and packing of a take.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "sound_core/clarity.h"
#include "sound_core/engine_probe.h"
#include "sound_core/facilities.h"
#include "sound_core/test_signals.h"
#include "sound_core/wav.h"

namespace qv::sound_core::test {
namespace {

using qv::test::FakeAudioDevice;
using Attempts = std::vector<std::pair<std::optional<int>, int>>;

// A fake input device with usable defaults: 48 kHz, host API 0 and one input channel. Passing 0
// inputs makes an output-only device.
FakeAudioDevice device(std::optional<std::string> name, double rate = 48000.0, int host_api = 0, int inputs = 1) {
  FakeAudioDevice d;
  d.name = std::move(name);
  d.default_sample_rate = rate;
  d.host_api = host_api;
  d.max_input_channels = inputs;
  return d;
}

// Expected only when the open replaces a cable default by another device. When no replacement is
// found the engine stays silent.
constexpr const char* kCableStatus = "Mikrofon: Windows varsayılanı VB-Cable olduğu için fiziksel mikrofon seçildi.";

// Calls the engine's stream opening directly, without a take around it, so the backend's list of
// attempts shows each device and rate tried, in order. A device of nullopt in that list is the
// system default.
class StreamOpenTest : public EngineTest {
 protected:
  // Opens through the engine and answers the rate; the stream is dropped at once.
  int open(const std::shared_ptr<EngineProbe>& e) {
    // The answer is a pair of stream and the rate it opened with. The callback ignores its samples
    // because these tests deliver no audio.
    auto opened = e->_open_raw_input_stream([](const int16_t*, size_t) {});
    EXPECT_TRUE(opened.first);
    return opened.second;
  }
};

// 16000 Hz comes first and is refused here, so the second attempt uses the device's own default
// rate. 22050.5 becomes 22050, an unknown rate of 0 becomes 48000, and 4000 is raised to 8000.
TEST_F(StreamOpenTest, ConfiguredDeviceFallsBackToItsOwnRate) {
  struct Row {
    double device_default;
    int want_rate;
  };
  for (const Row r : {Row{48000.0, 48000}, Row{22050.5, 22050}, Row{0.0, 48000}, Row{4000.0, 8000}}) {
    FakeAudioDevice mic = device("USB Mic", r.device_default);
    mic.refused_rates = {16000};
    // The default microphone would accept 16000, so leaving the configured device too early would
    // show as another device and rate. The backend is shared by the rows, hence only the newest
    // attempt is compared.
    backend_.devices_list = {device("Default Mic", 44100.0), mic};
    auto e = make_recording_engine();
    e->configure_devices(1, std::nullopt);
    EXPECT_EQ(open(e), r.want_rate) << r.device_default;
    EXPECT_EQ(backend_.open_attempts().back(), std::make_pair(std::optional<int>(1), r.want_rate));
  }
  EXPECT_TRUE(events_->statuses_copy().empty());  // no default-device check with a configured device
}

// The configured device gets both of its attempts, 16000 and its own 96000, before it is given up.
// The default is then opened straight at its own 44100, with no 16000 attempt first.
TEST_F(StreamOpenTest, UnopenableConfiguredDeviceOpensTheDefaultAtItsRate) {
  FakeAudioDevice broken = device("Broken", 96000.0);
  broken.unopenable = true;
  backend_.devices_list = {device("Default Mic", 44100.0), broken};
  auto e = make_recording_engine();
  e->configure_devices(1, std::nullopt);
  EXPECT_EQ(open(e), 44100);
  EXPECT_EQ(backend_.open_attempts(), (Attempts{{1, 16000}, {1, 96000}, {std::nullopt, 44100}}));
}

// Without a configured device there are just two attempts, 16000 and the device's own rate. The
// second failure leaves the open as an exception; turning it into a status is left to
// start_mic_capture.
TEST_F(StreamOpenTest, NoConfiguredDeviceAndBothAttemptsFailingReachesTheCaller) {
  FakeAudioDevice broken = device("Only Mic", 48000.0);
  broken.unopenable = true;
  backend_.devices_list = {broken};
  auto e = make_recording_engine();
  EXPECT_THROW(e->_open_raw_input_stream([](const int16_t*, size_t) {}), PortAudioError);
  EXPECT_EQ(backend_.open_attempts(), (Attempts{{std::nullopt, 16000}, {std::nullopt, 48000}}));
}

TEST_F(StreamOpenTest, CableOutputDefaultPicksTheFirstPhysicalFirstHostApiInput) {
  // One reason to skip per entry: 0 is the cable itself, 1 sits on another host API, 2 and 3 are
  // sound mapper names in mixed case, one of them with non-ASCII letters, and 4 has no inputs. 5
  // is the first left, and 6 shows that the first match wins.
  backend_.devices_list = {
      device("CABLE Output (VB-Audio Virtual Cable)"),
      device("Real Mic on another host API", 48000.0, 1),
      device("Microsoft SOUND MAPPER - Input"),
      device("Birincil Ses EŞLEŞTIRICISI"),
      device("Speakers", 48000.0, 0, 0),
      device("Headset Microphone"),
      device("Second Mic"),
  };
  backend_.default_input_index = 0;
  auto e = make_recording_engine();
  EXPECT_EQ(e->_pick_physical_mic_fallback(), 5);
  open(e);
  EXPECT_EQ(backend_.open_attempts(), (Attempts{{5, 16000}}));
  // One status in all, although the pick was also asked for directly before the open.
  EXPECT_EQ(events_->statuses_copy(), std::vector<std::string>{kCableStatus});
}

// Every entry is a cable or a sound mapper, so there is nothing to switch to. The open then goes
// to the default at 16000 as if no check had been made.
TEST_F(StreamOpenTest, CableOutputDefaultWithOnlyCablesStaysOnTheDefaultQuietly) {
  backend_.devices_list = {device("CABLE Output (VB-Audio)"), device("Ses eşleştiricisi"), device("cable in")};
  auto e = make_recording_engine();
  EXPECT_EQ(e->_pick_physical_mic_fallback(), std::nullopt);
  open(e);
  EXPECT_EQ(backend_.open_attempts(), (Attempts{{std::nullopt, 16000}}));
  EXPECT_TRUE(events_->statuses_copy().empty());
  // A failing device query counts as no physical microphone found and does not throw.
  backend_.fail_queries = true;
  EXPECT_EQ(e->_pick_physical_mic_fallback(), std::nullopt);
}

// --- takes ---

class TakeTest : public EngineTest {
 protected:
  // Starts a take, hands it `pcm`, stops it.
  std::pair<std::string, double> take(const std::shared_ptr<EngineProbe>& e, const std::string& pcm) {
    // The start has to come first because it opens the stream that last_stream then finds. The
    // checks are EXPECT and not ASSERT because the fatal kind needs a function returning void.
    EXPECT_TRUE(e->start_mic_capture());
    auto stream = backend_.last_stream();
    EXPECT_TRUE(stream && stream->deliver(pcm));
    return e->stop_mic_capture();
  }
};

TEST_F(TakeTest, PushToTalkTakeIsDeliveredOnceAsWav) {
  auto e = make_recording_engine();
  // The boost is on by default and would change the samples; without it the WAV can be compared
  // byte for byte with the input.
  e->set_mic_clarity_boost(false);
  const std::string pcm = sine_pcm(440, 16000, 16000, 3000);
  EXPECT_TRUE(e->start_mic_capture());
  EXPECT_TRUE(e->start_mic_capture());  // already open: harmless
  EXPECT_EQ(backend_.streams().size(), 1u);
  auto stream = backend_.last_stream();
  // The cut at byte 12000 falls between two 16-bit samples, and the take must join both blocks in
  // order. Together they are 32000 bytes, which is 1.0 s at 16 kHz mono.
  ASSERT_TRUE(stream->deliver(pcm.substr(0, 12000)));
  ASSERT_TRUE(stream->deliver(pcm.substr(12000)));
  e->_pressed_keys["f8"] = 1.0;
  auto [wav, dur] = e->stop_mic_capture();

  EXPECT_DOUBLE_EQ(dur, 1.0);
  EXPECT_EQ(wav, pcm16_to_wav_bytes(pcm, 16000, 1));
  EXPECT_TRUE(e->_pressed_keys.empty());
  EXPECT_FALSE(e->mic_active());
  EXPECT_EQ(stream->stops.load(), 1);
  EXPECT_EQ(stream->closes.load(), 1);
  auto utt = events_->utterances_copy();
  ASSERT_EQ(utt.size(), 1u);
  EXPECT_EQ(utt[0].wav, wav);
  const auto statuses = events_->statuses_copy();
  EXPECT_EQ(statuses, (std::vector<std::string>{"Mikrofon: Konuşma alınıyor...",
                                                "Mikrofon: Ses hazır (1.0 sn), çevriliyor..."}));
  // The inactive level comes before the take is judged and delivered.
  const auto order = events_->order_copy();
  EXPECT_EQ(order.front(), "level:true");
  const auto inactive = std::find(order.begin(), order.end(), "level:false");
  // If no inactive level had been sent, find would return the end and this comparison would fail
  // too.
  EXPECT_LT(inactive - order.begin(), std::find(order.begin(), order.end(), "utterance") - order.begin());

  // A second stop finds no take: empty, no event.
  const size_t events_before = events_->order_copy().size();
  // The pressed keys must be cleared by a stop that finds no take as well, not just by one that
  // ends a take.
  e->_pressed_keys["f8"] = 2.0;
  EXPECT_EQ(e->stop_mic_capture(), std::make_pair(std::string(), 0.0));
  EXPECT_TRUE(e->_pressed_keys.empty());
  EXPECT_EQ(events_->order_copy().size(), events_before);
}

// Length is judged before level, and both limits are inclusive. At 16 kHz mono a second is 32000
// bytes, so 11200 bytes are 0.35 s and 11198 are one sample short. The level floor is three
// quarters of the threshold, 71.25 for 95; for 200 that would be 150, so the cap of 85 applies.
TEST_F(TakeTest, TakesAreJudgedByLengthThenLevel) {
  struct Row {
    size_t bytes;
    int16_t level;
    double threshold;
    const char* reason;  // nullptr: accepted
  };
  const Row rows[] = {
      {11200, 3000, 95, nullptr},      // exactly 0.35 s
      {11198, 3000, 95, "too_short"},  // just under
      {9600, 3000, 95, "too_short"},   // 0.3 s, loud
      {32000, 71, 95, "too_quiet"},    // floor 71.25
      {32000, 72, 95, nullptr},
      {32000, 84, 200, "too_quiet"},   // floor capped at 85
      {32000, 85, 200, nullptr},
      {3200, 10, 95, "too_short"},     // short and quiet: length first
      {0, 0, 95, "too_short"},         // nothing recorded
  };
  for (const Row& r : rows) {
    // A fresh recorder for each row, set before the engine is made, so that the counts and the
    // last status belong to this row's take alone.
    events_ = std::make_shared<EngineEvents>();
    auto e = make_recording_engine();
    e->set_mic_clarity_boost(false);
    e->configure_voice_behavior(LiveAudioCaptureEngine::VoiceBehavior{.mic_rms_threshold = r.threshold});
    // Samples alternating between plus and minus the level have exactly that level as their RMS,
    // which puts a row right at the floor.
    auto [wav, dur] = take(e, alternating_pcm(r.bytes / 2, r.level));
    const auto rejections = events_->rejections_copy();
    if (r.reason) {
      EXPECT_TRUE(wav.empty());
      EXPECT_EQ(dur, 0.0);
      ASSERT_EQ(rejections.size(), 1u) << r.bytes << " " << r.level;
      EXPECT_EQ(rejections[0].reason, r.reason);
      // The caller gets an empty WAV and 0 seconds, but the rejection handler still receives the
      // measured length and RMS. An empty take reports an RMS of 0.
      EXPECT_DOUBLE_EQ(rejections[0].duration, static_cast<double>(r.bytes) / 32000.0);
      EXPECT_DOUBLE_EQ(rejections[0].rms, r.bytes ? r.level : 0.0);
      EXPECT_EQ(events_->statuses_copy().back(), "Mikrofon: Çok kısa veya sessiz, gönderilmedi.");
      EXPECT_TRUE(events_->utterances_copy().empty());
    } else {
      EXPECT_TRUE(rejections.empty()) << r.bytes << " " << r.level;
      EXPECT_EQ(events_->utterances_copy().size(), 1u);
      EXPECT_DOUBLE_EQ(dur, static_cast<double>(r.bytes) / 32000.0);
    }
  }
}

// The take keeps the rate of its stream and is not resampled. 72000 samples are 144000 bytes, and
// at 96000 bytes a second that makes 1.5 s.
TEST_F(TakeTest, TakeIsPackedAtTheRateItsStreamOpenedWith) {
  FakeAudioDevice mic = device("48k Mic", 48000.0);
  mic.refused_rates = {16000};
  backend_.devices_list = {mic};
  auto e = make_recording_engine();
  e->set_mic_clarity_boost(false);
  const std::string pcm = sine_pcm(300, 48000, 48000 * 3 / 2, 4000);
  auto [wav, dur] = take(e, pcm);
  EXPECT_DOUBLE_EQ(dur, static_cast<double>(pcm.size()) / 96000.0);
  const auto parsed = detail::read_wav_pcm(wav);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->declared_rate, 48000u);
  EXPECT_EQ(parsed->channels, 1u);
  EXPECT_EQ(events_->statuses_copy().back(), "Mikrofon: Ses hazır (1.5 sn), çevriliyor...");

  // A stream rate of 0 falls back to the engine's sample_rate.
  EXPECT_TRUE(e->start_mic_capture());
  // Overwritten after the start, because the stop reads the rate when it packs the take. The same
  // 144000 bytes then count as 4.5 s at 16000 Hz; only the label and the duration change, not the
  // samples.
  e->_mic_stream_rate.store(0);
  ASSERT_TRUE(backend_.last_stream()->deliver(pcm));
  auto [wav0, dur0] = e->stop_mic_capture();
  EXPECT_DOUBLE_EQ(dur0, static_cast<double>(pcm.size()) / 32000.0);
  EXPECT_EQ(detail::read_wav_pcm(wav0)->declared_rate, 16000u);
}

TEST_F(TakeTest, ClarityBoostFiltersTheDeliveredTakeOnly) {
  const std::string pcm = sine_pcm(80, 16000, 16000, 2000);
  auto e = make_recording_engine();
  ASSERT_TRUE(e->mic_clarity_boost());
  auto [wav, dur] = take(e, pcm);
  // The expected bytes come from the same filter run over the whole take at the stream's rate. The
  // check after it proves that the filter does alter this 80 Hz tone; otherwise an engine that
  // skipped it would pass.
  EXPECT_EQ(wav, pcm16_to_wav_bytes(enhance_pcm16_speech_clarity(pcm, 16000), 16000, 1));
  EXPECT_NE(wav, pcm16_to_wav_bytes(pcm, 16000, 1));
}

// The callbacks stay empty std::function objects, which throw when called, so the engine has to
// test each one before use. 8000 samples are 0.5 s, long and loud enough to be accepted.
TEST_F(TakeTest, WithoutCallbacksTheTakeIsStillPackedAndReturned) {
  LiveAudioCaptureEngine::Options o;
  o.ring_buffer = std::make_shared<relay_kit::AudioRingBuffer>();
  auto e = make_engine(o);
  auto [wav, dur] = take(e, alternating_pcm(8000, 1000));
  EXPECT_DOUBLE_EQ(dur, 0.5);
  EXPECT_FALSE(wav.empty());
}

// The two handlers differ on purpose: a rejection handler's exception is swallowed, an utterance
// handler's is passed on to whoever stopped the take. Both takes use one engine, so the second
// also shows that the first failure left it usable.
TEST_F(TakeTest, CallbackFailures) {
  auto o = recording_options(events_);
  o.on_mic_rejected = [](double, double, const std::string&) { throw std::runtime_error("handler"); };
  o.on_mic_utterance = [](const std::string&, double) { throw std::logic_error("handler"); };
  auto e = make_engine(o);
  // A failing rejection handler is ignored; the status still follows.
  EXPECT_EQ(take(e, alternating_pcm(100, 1000)), std::make_pair(std::string(), 0.0));
  EXPECT_EQ(events_->statuses_copy().back(), "Mikrofon: Çok kısa veya sessiz, gönderilmedi.");
  // A failing utterance handler reaches the caller, after the ready status; the take is closed.
  EXPECT_THROW(take(e, alternating_pcm(16000, 1000)), std::logic_error);
  EXPECT_EQ(events_->statuses_copy().back(), "Mikrofon: Ses hazır (1.0 sn), çevriliyor...");
  EXPECT_FALSE(e->mic_active());
}

// The audio already collected must survive a failing stop, and the close must follow it anyway,
// once.
TEST_F(TakeTest, StreamThatFailsToStopIsStillClosedAndTheTakeDelivered) {
  auto e = make_recording_engine();
  e->set_mic_clarity_boost(false);
  backend_.stop_fails = true;
  const std::string pcm = sine_pcm(440, 16000, 16000, 3000);
  auto [wav, dur] = take(e, pcm);
  EXPECT_EQ(wav, pcm16_to_wav_bytes(pcm, 16000, 1));
  EXPECT_DOUBLE_EQ(dur, 1.0);
  auto stream = backend_.last_stream();
  EXPECT_EQ(stream->stops.load(), 1);
  EXPECT_EQ(stream->closes.load(), 1);
  EXPECT_EQ(events_->utterances_copy().size(), 1u);
}

// A PortAudioError is named in the status and any other exception is reported as plain
// "Exception". The stream exists by the time its start fails, so the engine has to close it.
TEST_F(TakeTest, StartFailuresReportTheKindAndCloseTheStream) {
  struct Row {
    bool portaudio_error;
    const char* status;
  };
  for (const Row r : {Row{true, "Mikrofon açılamadı: PortAudioError"}, Row{false, "Mikrofon açılamadı: Exception"}}) {
    events_ = std::make_shared<EngineEvents>();
    backend_.start_fails = r.portaudio_error;
    backend_.start_throws_other = !r.portaudio_error;
    auto e = make_recording_engine();
    EXPECT_FALSE(e->start_mic_capture());
    EXPECT_FALSE(e->mic_active());
    auto stream = backend_.last_stream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->closes.load(), 1);  // closed, not dropped
    const auto levels = events_->levels_copy();
    // A single inactive level and no active one before it, since the take never opened.
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].level, 0.0);
    EXPECT_FALSE(levels[0].active);
    EXPECT_EQ(events_->statuses_copy(), std::vector<std::string>{r.status});
  }
  // Nothing opens at all: the open's own failure kind.
  backend_.start_fails = backend_.start_throws_other = false;
  // With neither a configured device nor a default input, the open itself fails, before there is a
  // stream to start.
  backend_.default_input_index = std::nullopt;
  events_ = std::make_shared<EngineEvents>();
  auto e = make_recording_engine();
  EXPECT_FALSE(e->start_mic_capture());
  EXPECT_EQ(events_->statuses_copy(), std::vector<std::string>{"Mikrofon açılamadı: PortAudioError"});
}

TEST_F(TakeTest, FailingMeterSpawnFailsTheStartAndClosesTheStream) {
  auto e = make_recording_engine();
  // The meter thread is spawned with the stream already open, so the failure must close it again.
  // Unlike start_loopback and start_mic_vad, which let a spawn failure through, this start catches
  // it and answers false.
  e->_spawn = [](const std::string&, std::function<void()>) -> DaemonHandle { throw std::runtime_error("no threads"); };
  EXPECT_FALSE(e->start_mic_capture());
  EXPECT_FALSE(e->mic_active());
  EXPECT_EQ(backend_.last_stream()->closes.load(), 1);
  EXPECT_EQ(events_->statuses_copy().back(), "Mikrofon açılamadı: Exception");
}

TEST_F(TakeTest, WithoutTheAudioLibraryNothingOpens) {
  // Only the audio library handle is removed from the copy; the other facilities stay as the
  // fixture set them. The override lasts until the end of the test.
  FacilityHandles none = facility_handles();
  none.portaudio.reset();
  ScopedFacilityOverride no_portaudio(none);
  auto e = make_recording_engine();
  EXPECT_FALSE(e->start_mic_capture());
  EXPECT_FALSE(e->mic_active());
  EXPECT_FALSE(e->start_mic_vad());
  EXPECT_FALSE(e->mic_vad_running());
  EXPECT_EQ(e->_pick_physical_mic_fallback(), std::nullopt);
  // One status for each refused start; the fallback pick finds nothing without reporting it.
  EXPECT_EQ(events_->statuses_copy(),
            (std::vector<std::string>{std::string(kMicDriverMissingStatus), std::string(kMicDriverMissingStatus)}));
  // The fake backend is still in place, so zero calls show that the missing library is noticed
  // before any device is touched.
  EXPECT_EQ(backend_.calls(), 0);
}

}  // namespace
}  // namespace qv::sound_core::test
