// The capture workers on the test sound server: teammates' espeak-ng speech played into the
// game sink "qv_game" heard through its monitor and through the per-process capture (which
// leaves out our own process tree), hands-free speech from the default microphone (the monitor
// of qv_mic_feed), and the microphone test playing its take on the headphones (qv_headphones).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include "sound_core/capture_engine.h"
#include "sound_core/engine_probe.h"
#include "sound_core/speech_detect.h"
#include "sound_core/tts_playback.h"
#include "sound_core/wav.h"
#include "support/child_process.h"
#include "support/pulse_players.h"
#include "support/pulse_recorder.h"
#include "support/services.h"
#include "support/tone.h"

namespace qv::sound_core::test {
namespace {

using Steady = std::chrono::steady_clock;

// Drives the capture engine against live sinks and checks what its callbacks hand over. The suite
// makes its WAV fixtures once, then each test gets a fresh engine whose loopback utterances are
// appended to a list under a mutex, since they arrive while the test thread polls that list. A
// test waits for the worker to be ready, by its status text or a running primer, before it plays a
// fixture; sound played earlier would be lost. It then polls with a deadline and pauses a little
// longer, so that a second, unwanted delivery would also be seen.
bool run(std::vector<std::string> args) { return qv::test::run_program(std::move(args)); }

// Frames count one sample per channel, so the division gives the length whatever the channel
// count. A file that cannot be opened yields 0.0, which leaves callers only their fixed margin.
double seconds_of(const std::string& wav) {
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  if (!f) return 0.0;
  sf_close(f);
  return static_cast<double>(info.frames) / info.samplerate;
}

// The file's samples as floats and its rate.
std::pair<SampleBuffer, int> samples_of_file(const std::string& wav) {
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  if (!f) return {SampleBuffer(), 0};
  // sf_readf_float counts in frames but writes one float per channel, so the buffer needs frames
  // times channels.
  std::vector<float> v(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, v.data(), info.frames);
  sf_close(f);
  return {SampleBuffer::mono(std::move(v)), info.samplerate};
}

// From the first to the last sample above 1% of full scale: the file without espeak-ng's
// silence around the words.
double audible_seconds_of(const std::string& wav) {
  const auto [samples, rate] = samples_of_file(wav);
  const auto& v = samples.data();
  const auto loud = [](float x) { return std::abs(x) > 0.01f; };
  const auto first = std::find_if(v.begin(), v.end(), loud);
  // An all-silent or unopened file ends here, before a rate of 0 could be used as divisor.
  if (first == v.end() || rate <= 0) return 0.0;
  // base() of the reverse iterator points one past the last loud sample, so the difference counts
  // both ends: loud samples at 10 and 19 give 20 - 10 = 10 samples.
  const auto last = std::find_if(v.rbegin(), v.rend(), loud).base();
  return static_cast<double>(last - first) / rate;
}

// PulseAudio names a sink's monitor source after the sink with ".monitor" added. The entry is
// returned by value, so it outlives the instance that listed it.
std::optional<LoopbackSource> monitor_of(const std::string& sink) {
  auto inst = loopback_binding().create_instance();
  for (const auto& s : inst->loopback_devices()) {
    if (s.source_name == sink + ".monitor") return s;
  }
  return std::nullopt;
}

std::optional<int> output_index(const std::string& name) {
  for (const auto& d : audio_backend().devices()) {
    if (d.name == name && d.max_output_channels > 0) return d.index;
  }
  return std::nullopt;
}

// The fixture files are static and shared by the suite, while the engine, the events and the heard
// list are new for each test because gtest builds a new object every time.
class WorkersAudio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("qv-workers-audio-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    speech_ = (dir_ / "speech.wav").string();
    long_speech_ = (dir_ / "long.wav").string();
    tone_ = (dir_ / "tone.wav").string();
    // The chain stops at the first tool that fails, and SetUp asserts the result, so a missing
    // tool fails each test with a message. The sox volume is 8000 / 32768 = 0.244140625.
    ok_ = run({"espeak-ng", "-w", speech_, "Enemy spotted near the bridge"}) &&
          run({"espeak-ng", "-w", long_speech_, "Rotate to site B now, they are pushing long with three players"}) &&
          // 1 kHz at amplitude 8000 (RMS 5657) for 4 s.
          run({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", tone_, "synth", "4", "sine", "1000", "vol",
               "0.244140625"});
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  void SetUp() override {
    QV_REQUIRE_SERVICE("audio");
    ASSERT_TRUE(ok_) << "espeak-ng or sox could not make the fixtures";
    auto o = recording_options(events_);
    o.on_loopback_utterance = [this](const std::string& wav, double duration) {
      std::lock_guard<std::mutex> lock(mu_);
      heard_.push_back({wav, duration});
    };
    engine_ = LiveAudioCaptureEngine::create(o);
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp stopped early, so the engine may be null. Members are
    // destroyed in reverse order, mu_ and heard_ before engine_, so the engine is shut down here
    // while the list its callback writes to still exists.
    if (engine_) engine_->shutdown();
  }

  size_t heard_count() {
    std::lock_guard<std::mutex> lock(mu_);
    return heard_.size();
  }
  // Searches the whole history, so a status that has already been followed by another is still
  // found.
  bool has_status(const std::string& s) {
    const auto all = events_->statuses_copy();
    return std::find(all.begin(), all.end(), s) != all.end();
  }
  static bool eventually(const std::function<bool()>& done, double seconds) {
    const auto end = Steady::now() + std::chrono::duration<double>(seconds);
    while (!done() && Steady::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asks once more after the deadline, so a condition that came true during the last sleep still
    // counts.
    return done();
  }
  static void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

  static std::filesystem::path dir_;
  static std::string speech_, long_speech_, tone_;
  static bool ok_;
  std::shared_ptr<EngineEvents> events_ = std::make_shared<EngineEvents>();
  std::shared_ptr<LiveAudioCaptureEngine> engine_;
  std::mutex mu_;
  // The string holds the WAV data itself, not a path, and the number is the duration in seconds
  // reported with it.
  std::vector<std::pair<std::string, double>> heard_;
};
std::filesystem::path WorkersAudio::dir_;
std::string WorkersAudio::speech_, WorkersAudio::long_speech_, WorkersAudio::tone_;
bool WorkersAudio::ok_ = false;

TEST_F(WorkersAudio, GameSinkMonitorHearsOneUtteranceAndNotOurOwnSpeech) {
  qv::test::SinkPrimer primer("qv_game");
  ASSERT_TRUE(primer.wait_flowing());
  // Read once the primer runs: the sink may have moved to the primer's rate.
  const auto monitor = monitor_of("qv_game");
  ASSERT_TRUE(monitor) << "qv_game has no monitor source";
  engine_->configure_devices(std::nullopt, static_cast<int>(monitor->index));
  ASSERT_TRUE(engine_->start_loopback());
  // The status carries the monitor's name, so this also proves that the worker opened the
  // configured source and not another one.
  ASSERT_TRUE(eventually([&] { return has_status("Oyun Sesi (Loopback): Dinleniyor [" + monitor->name + "]"); }, 5.0));
  EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 1);

  {
    qv::test::Players players;
    ASSERT_GT(players.child("qv_game", speech_), 0);
    ASSERT_TRUE(eventually([&] { return heard_count() >= 1; }, seconds_of(speech_) + 3.0));
    // Speech wrongly split in two would deliver its second part about now; the exact count below
    // would then fail.
    pause(1.0);
    ASSERT_EQ(heard_count(), 1u);
    EXPECT_TRUE(mono_clip_samples(heard_[0].first, static_cast<uint32_t>(monitor->sample_rate)));
    // The words in whole chunks with the kept tail (0.25 s) and at most the lead-in (0.25 s, less
    // when listening began just before): nothing added between the chunks.
    const double words = audible_seconds_of(speech_);
    const double chunk = 4096.0 / static_cast<double>(monitor->sample_rate);
    // At 48000 Hz a chunk lasts 4096 / 48000 = 0.085 s, so the two-chunk allowance is 0.171 s and
    // the clip must last between words + 0.079 s and words + 0.671 s.
    EXPECT_GE(heard_[0].second, words + 0.25 - 2 * chunk);
    EXPECT_LE(heard_[0].second, words + 0.5 + 2 * chunk);
    const auto band = compute_wav_speech_band_metrics(heard_[0].first);
    ASSERT_TRUE(band);
    EXPECT_GE(band->sp_ratio, LOOPBACK_SPEECH_BAND_MIN_RATIO);
  }

  // While our own speech plays the same audio is not heard.
  engine_->begin_tts_playback();
  {
    qv::test::Players players;
    ASSERT_GT(players.child("qv_game", speech_), 0);
    // Nothing is expected, so there is no event to wait for: the pause covers the file and 2 s
    // more, time enough for a wrong utterance to be closed and delivered.
    pause(seconds_of(speech_) + 2.0);
  }
  engine_->end_tts_playback(0.0);
  EXPECT_EQ(heard_count(), 1u);

  engine_->stop_loopback();
  EXPECT_FALSE(engine_->loopback_running());
  EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 0);
  EXPECT_EQ(events_->statuses_copy().back(), "Oyun Sesi (Loopback): Durduruldu");
}

TEST_F(WorkersAudio, PerProcessCaptureHearsOthersButNotOurProcessTree) {
  qv::test::SinkPrimer primer("qv_game");
  ASSERT_TRUE(primer.wait_flowing());
  auto o = recording_options(events_);
  o.on_loopback_utterance = [this](const std::string& wav, double duration) {
    std::lock_guard<std::mutex> lock(mu_);
    heard_.push_back({wav, duration});
  };
  // The probe gives access to _process_loopback_active. It reports into the same list as the
  // fixture's engine, which is never started in this test.
  auto e = std::make_shared<EngineProbe>(o);
  ASSERT_TRUE(e->start_loopback());
  ASSERT_TRUE(eventually([&] { return has_status("Oyun Sesi (Win11 İzole Loopback): Dinleniyor [Kendi TTS Dışlandı]"); },
                         5.0));
  EXPECT_TRUE(e->_process_loopback_active.load());
  {
    qv::test::Players players;
    // The player has to be detached: a plain child belongs to our process tree and is left out, as
    // the second half of the test shows.
    ASSERT_GT(players.detached("qv_game", speech_), 0);
    ASSERT_TRUE(eventually([&] { return heard_count() >= 1; }, seconds_of(speech_) + 3.0));
    pause(0.5);
    EXPECT_EQ(heard_count(), 1u);
    EXPECT_TRUE(mono_clip_samples(heard_[0].first, 48000));
  }

  // Our own playback into the game sink, and a player we started, stay out.
  const auto game = output_index("qv_game");
  ASSERT_TRUE(game) << "qv_game is not among the outputs";
  const auto [samples, rate] = samples_of_file(speech_);
  std::vector<std::string> errors;
  _play_on_output_stream(samples, rate, 1.0, game, std::nullopt, [&](const std::string& m) { errors.push_back(m); });
  // Playback must have worked, or the unchanged count below would prove nothing. The message is
  // only evaluated on failure, so front() is not called on an empty list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  {
    qv::test::Players players;
    ASSERT_GT(players.child("qv_game", speech_), 0);
    pause(3.0);
  }
  EXPECT_EQ(heard_count(), 1u);

  e->stop_loopback();
  EXPECT_FALSE(e->_process_loopback_active.load());
  EXPECT_FALSE(e->loopback_running());
  // TearDown only shuts down engine_, so this one has to be ended here.
  e->shutdown();
}

TEST_F(WorkersAudio, HandsFreeDeliversSpeechAndAStopMidSpeechDeliversNothing) {
  ASSERT_TRUE(engine_->start_mic_vad());
  ASSERT_TRUE(eventually([&] { return has_status("Mikrofon VAD: Serbest konuşma aktif (sessizlikte kota yemez)"); }, 5.0));
  pause(0.3);
  ASSERT_TRUE(run({"paplay", "--device=qv_mic_feed", "--latency-msec=20", speech_}));
  ASSERT_TRUE(eventually([&] { return !events_->utterances_copy().empty(); }, 4.0));
  pause(0.5);
  const auto utterances = events_->utterances_copy();
  ASSERT_EQ(utterances.size(), 1u);
  EXPECT_EQ(utterances[0].thread, "qv-mic-vad");
  EXPECT_TRUE(mono_clip_samples(utterances[0].wav, 16000));

  {
    qv::test::Players players;
    ASSERT_GT(players.child("qv_mic_feed", long_speech_), 0);
    pause(1.2);  // well inside the speech
    const auto t = Steady::now();
    // Stopping may neither wait for the sentence to end nor hand over the part heard so far: the
    // call returns within 0.3 s and the count below stays at 1.
    engine_->stop_mic_vad();
    EXPECT_LE(std::chrono::duration<double>(Steady::now() - t).count(), 0.3);
  }
  pause(1.5);
  EXPECT_EQ(events_->utterances_copy().size(), 1u);
  EXPECT_FALSE(engine_->mic_vad_running());
}

TEST_F(WorkersAudio, MicrophoneTestMeasuresAToneAndPlaysItOnTheHeadphones) {
  // With the boost off the take passes through unchanged, which is why out_rms can be compared
  // with raw_rms for exact equality.
  engine_->set_mic_clarity_boost(false);
  qv::test::PulseMonitorRecorder phones("qv_headphones.monitor");
  qv::test::Players players;
  ASSERT_GT(players.child("qv_mic_feed", tone_), 0);
  // The take ends about 0.4 + 2.8 = 3.2 s into the 4 s tone, so no silence after the tone lowers
  // the measured RMS.
  pause(0.4);
  const MicClarityTestResult r = engine_->run_mic_clarity_test(2.8, 1.0);
  ASSERT_TRUE(r.ok) << r.error;
  // A sine of amplitude 8000 has an RMS of 8000 / sqrt(2) = 5657; 5% allows about 5374 to 5940.
  EXPECT_NEAR(r.raw_rms, 5657.0, 5657.0 * 0.05);
  EXPECT_EQ(r.out_rms, r.raw_rms);
  EXPECT_EQ(r.level_status, "ideal");
  EXPECT_EQ(r.duration_sec, 2.8);
  EXPECT_EQ(r.playback_warning, "");
  pause(0.2);
  const auto played = phones.stop();
  // The take came back out on the default output: the tone well above any other.
  EXPECT_GT(qv::test::rms(played), 1000.0);
  EXPECT_GE(qv::test::tone_margin_db(played, phones.sample_rate(), 1000, 450), 20.0);
}

TEST_F(WorkersAudio, MonitorCaptureHandsOnWholeChunksUntilStoppedOrDone) {
  qv::test::SinkPrimer primer("qv_game");
  ASSERT_TRUE(primer.wait_flowing());
  const auto monitor = monitor_of("qv_game");
  ASSERT_TRUE(monitor);
  auto inst = loopback_binding().create_instance();
  std::mutex mu;
  std::vector<size_t> sizes;
  std::atomic<int> answer_done_after{-1};  // chunks before the callback answers "complete"
  auto capture = inst->open_capture(*monitor, 4096, [&](std::string_view chunk) {
    std::lock_guard<std::mutex> lock(mu);
    sizes.push_back(chunk.size());
    // True asks for more and false means complete. The current chunk is already counted: with 5
    // chunks at the stop the limit becomes 7, so chunk 6 returns true and chunk 7 returns false.
    return answer_done_after.load() < 0 || static_cast<int>(sizes.size()) < answer_done_after.load();
  });
  const auto count = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return sizes.size();
  };
  pause(0.3);
  EXPECT_EQ(count(), 0u) << "delivered before start";
  capture->start();
  qv::test::Players players;
  ASSERT_GT(players.child("qv_game", speech_), 0);
  ASSERT_TRUE(eventually([&] { return count() >= 3; }, 3.0));
  capture->stop();
  // Read after stop() has returned, so a chunk delivered while stopping is still allowed.
  const size_t at_stop = count();
  pause(0.4);
  EXPECT_EQ(count(), at_stop) << "delivered after stop";
  {
    std::lock_guard<std::mutex> lock(mu);
    // 4096 frames of 16-bit samples: 16384 bytes for a stereo monitor. A partial chunk, even the
    // last before the stop, would fail here.
    for (size_t n : sizes) EXPECT_EQ(n, 4096u * 2 * static_cast<size_t>(monitor->channels));
  }
  // Started again: once the callback answers "complete", nothing more comes.
  answer_done_after.store(static_cast<int>(at_stop) + 2);
  capture->start();
  ASSERT_TRUE(eventually([&] { return count() >= at_stop + 2; }, 3.0));
  pause(0.4);
  EXPECT_EQ(count(), at_stop + 2);
  capture->close();
  // A second close must do no harm, and both come before the instance is terminated.
  capture->close();
  inst->terminate();
}

}  // namespace
}  // namespace qv::sound_core::test
