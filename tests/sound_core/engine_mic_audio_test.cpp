// The capture engine on the test sound server's default microphone (qv_mic, which records qv_mic_feed):
// espeak-ng speech played into qv_mic_feed becomes one take, a silent source is rejected, and a
// toggle take over speech then silence ends itself on its own thread.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "sound_core/engine_probe.h"
#include "support/child_process.h"
#include "support/services.h"

namespace qv::sound_core::test {
namespace {

bool run(std::vector<std::string> args) { return qv::test::run_program(std::move(args)); }

class MicAudio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("qv-mic-audio-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    speech_ = (dir_ / "speech.wav").string();
    have_speech_ = run({"espeak-ng", "-w", speech_, "Enemy on the left, two players near the bomb site, rotate now."});
    silence_ = (dir_ / "silence.wav").string();
    have_speech_ = have_speech_ && run({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", silence_, "trim", "0.0", "1.5"});
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  void SetUp() override {
    QV_REQUIRE_SERVICE("audio");
    ASSERT_TRUE(have_speech_) << "espeak-ng could not make the speech fixture";
    engine_ = LiveAudioCaptureEngine::create(recording_options(events_));
  }
  void TearDown() override {
    if (engine_) engine_->shutdown();
  }

  // Plays the speech into qv_mic_feed, which the default microphone records.
  static bool play_speech() { return play(speech_); }
  static bool play(const std::string& wav) { return run({"paplay", "--device=qv_mic_feed", "--latency-msec=20", wav}); }

  static std::filesystem::path dir_;
  static std::string speech_;
  static std::string silence_;
  static bool have_speech_;
  std::shared_ptr<EngineEvents> events_ = std::make_shared<EngineEvents>();
  std::shared_ptr<LiveAudioCaptureEngine> engine_;
};
std::filesystem::path MicAudio::dir_;
std::string MicAudio::speech_;
std::string MicAudio::silence_;
bool MicAudio::have_speech_ = false;

TEST_F(MicAudio, PushToTalkOverSpeechDeliversOneWavTake) {
  ASSERT_TRUE(engine_->start_mic_capture());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the stream runs before the speech starts
  ASSERT_TRUE(play_speech());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto [wav, duration] = engine_->stop_mic_capture();

  const auto utterances = events_->utterances_copy();
  ASSERT_EQ(utterances.size(), 1u);
  EXPECT_EQ(utterances[0].wav, wav);
  // The WAV reads back as mono PCM16 whose length matches the reported duration.
  const auto path = (dir_ / "take.wav").string();
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(wav.data(), 1, wav.size(), f);
    std::fclose(f);
  }
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  sf_close(sf);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  EXPECT_NEAR(duration, static_cast<double>(wav.size() - 44) / (info.samplerate * 2.0), 1e-9);
  EXPECT_GT(duration, 2.0);

  const auto statuses = events_->statuses_copy();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.front(), "Mikrofon: Konuşma alınıyor...");
  EXPECT_EQ(statuses.back().rfind("Mikrofon: Ses hazır (", 0), 0u) << statuses.back();
  EXPECT_NE(statuses.back().find(" sn), çevriliyor..."), std::string::npos) << statuses.back();

  const auto levels = events_->levels_copy();
  ASSERT_GE(levels.size(), 3u);
  EXPECT_EQ(levels.front().level, 0.0);
  EXPECT_TRUE(levels.front().active);
  EXPECT_EQ(levels.back().level, 0.0);
  EXPECT_FALSE(levels.back().active);
  const double loudest =
      std::max_element(levels.begin(), levels.end(), [](auto& a, auto& b) { return a.level < b.level; })->level;
  EXPECT_GT(loudest, 0.0) << "speech raised the level";
}

TEST_F(MicAudio, SilentSourceIsRejectedAsTooQuiet) {
  ASSERT_TRUE(engine_->start_mic_capture());
  // Digital silence keeps the source running in real time (an idle null sink delivers nothing).
  ASSERT_TRUE(play(silence_));
  engine_->stop_mic_capture();
  const auto rejections = events_->rejections_copy();
  ASSERT_EQ(rejections.size(), 1u);
  EXPECT_EQ(rejections[0].reason, "too_quiet");
  EXPECT_TRUE(events_->utterances_copy().empty());
}

TEST_F(MicAudio, ToggleTakeOverSpeechThenSilenceEndsItself) {
  ASSERT_TRUE(engine_->start_mic_capture(true, 1.2));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(play_speech());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (events_->ends() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto utterances = events_->utterances_copy();
  ASSERT_EQ(utterances.size(), 1u) << "the take did not end on silence";
  EXPECT_EQ(utterances[0].thread, "qv-mic-autostop");
  EXPECT_GT(utterances[0].duration, 2.0);  // the whole take, speech included
}

}  // namespace
}  // namespace qv::sound_core::test
