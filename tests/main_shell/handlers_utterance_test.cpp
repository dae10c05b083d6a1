// Finished utterances becoming jobs: the chat flag of own takes, the teammates' QA record, the
// speech-band gate over real clips (espeak-ng speech, mains hum, digital silence, too short),
// the caption switch and listen snippet, and the QA clip files.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>

#include "sound_core/wav.h"
#include "support/child_process.h"
#include "support/tone.h"
#include "trigger_fixture.h"

namespace {

namespace fs = std::filesystem;
using qv::json;
using qv::test::small_wav;

// Packs samples as 16-bit little-endian PCM, two bytes each. Values outside -1..1 are clamped
// first, since scaling them would overflow int16_t. For example 0.5 gives 16383.5, rounded to
// 16384 (0x4000) and stored as 00 40.
std::string pcm16_wav(const std::vector<float>& samples, double rate) {
  std::string pcm;
  for (float s : samples) {
    const auto v = static_cast<int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    pcm.push_back(static_cast<char>(v & 0xff));
    pcm.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  return qv::sound_core::pcm16_to_wav_bytes(pcm, rate);
}

// A clip whose energy lies in the speech band.
std::string tone_wav() { return pcm16_wav(qv::test::sine_wave(1000, 16000, 0.5, 0.3), 16000); }

class Utterances : public qv::test::TriggerFixture {
 protected:
  void TearDown() override {
    // The environment belongs to the whole process, so a folder left set here would make later
    // tests save clips.
    unsetenv("QV_QA_SAVE_AUDIO_DIR");
    qv::test::TriggerFixture::TearDown();
  }

  static const std::string& speech_wav() {
    // The speech is synthesised once per process and shared by the tests. The pid in the file name
    // keeps test processes running side by side from overwriting each other's file.
    static const std::string wav = [] {
      const std::string path = (fs::temp_directory_path() / ("qv-speech-" + std::to_string(getpid()) + ".wav")).string();
      EXPECT_TRUE(qv::test::run_program({"espeak-ng", "-w", path, "rush B, they are all on the stairs"}));
      std::string bytes = qv::test::read_file_bytes(path);
      fs::remove(path);
      return bytes;
    }();
    return wav;
  }
  // Hands one teammate clip over and answers how many translation jobs reached the server.
  size_t hand_over(const std::string& wav, double dur) {
    const size_t before = translations();
    b()._on_loopback_utterance(wav, dur);
    // The queue must be drained before counting, or a job still waiting would be missed.
    drain_queue();
    return translations() - before;
  }
};

// The first take uses up the chat flag, so the second is recorded as voice. A duration of 0.0 does
// not stop a take from being queued, which gives two jobs; 1.234 is recorded as 1.23.
TEST_F(Utterances, OwnTakeQueuesAnOwnJobAndConsumesTheChatFlagOnce) {
  P::_ptt_chat_only(b()).store(true);
  b()._on_mic_utterance(small_wav(), 1.234);
  b()._on_mic_utterance(small_wav(), 0.0);
  drain_queue();
  EXPECT_EQ(qa("mic_utterance"), (std::vector<json>{{{"dur_sec", 1.23}, {"chat_only", true}},
                                                     {{"dur_sec", 0.0}, {"chat_only", false}}}));
  ASSERT_EQ(translations(), 2u);
  EXPECT_EQ(last_translate_body().at("source_lang"), "tr");
  EXPECT_EQ(last_translate_body().at("target_lang"), "en");
}

TEST_F(Utterances, TeammateClipsPassTheSpeechBandGateAndTheCaptionSwitch) {
  const std::string hum = pcm16_wav(qv::test::sine_wave(60, 16000, 1.0, 0.5), 16000);
  const std::string zeros = pcm16_wav(std::vector<float>(16000, 0.0f), 16000);
  // The same 60 Hz tone as the hum, but 255 frames long. The hum is rejected at full length, so
  // this clip gets through because of its length and not its content.
  const std::string short_tone = pcm16_wav(qv::test::sine_wave(60, 16000, 255.0 / 16000, 0.5), 16000);
  struct Case {
    const char* name;
    // A reference, so the clip must outlive the table: three are locals of this test and the
    // speech is static.
    const std::string& wav;
    json captions;
    bool snippet;
    bool measured;
    bool rejected;
    size_t jobs;
  };
  const Case cases[] = {
      {"speech", speech_wav(), true, false, true, false, 1},
      {"mains hum", hum, true, false, true, true, 0},
      {"digital silence", zeros, true, false, true, true, 0},
      {"255 frames pass unmeasured", short_tone, true, false, false, false, 1},
      {"captions off", speech_wav(), false, false, true, false, 0},
      {"captions off in a snippet", speech_wav(), false, true, true, false, 1},
  };
  for (const Case& c : cases) {
    // The gate and the switch are separate: speech with captions off is still measured and
    // recorded but makes no job, and an active snippet lets it through.
    set_config("live_voice_caption_enabled", c.captions);
    P::_snippet_active(b()).store(c.snippet);
    // The count before the call is also the index of the record the call adds.
    const size_t seen = qa("loopback_utterance").size();
    const size_t rejected = qa("loopback_noise_rejected").size();
    EXPECT_EQ(hand_over(c.wav, 1.0), c.jobs) << c.name;
    const json data = qa("loopback_utterance").at(seen);
    std::vector<std::string> keys;
    for (const auto& item : data.items()) keys.push_back(item.key());
    if (c.measured) {
      EXPECT_EQ(keys, (std::vector<std::string>{"dur_sec", "fg_exe", "is_game", "rms", "sp_ratio", "low_ratio"})) << c.name;
    } else {
      EXPECT_EQ(keys, (std::vector<std::string>{"dur_sec", "fg_exe", "is_game"})) << c.name;
    }
    ASSERT_EQ(qa("loopback_noise_rejected").size(), rejected + (c.rejected ? 1 : 0)) << c.name;
    if (c.rejected) {
      // The rejection repeats the measured record unchanged, so the figures behind it can be read
      // from either one.
      EXPECT_EQ(qa("loopback_noise_rejected").back(), data) << c.name;
    }
  }
  // Index 2 is the digital silence row. With no energy at all the ratio must come out as 0.0, not
  // as the result of dividing zero by zero.
  EXPECT_EQ(qa("loopback_utterance").at(2).at("sp_ratio"), 0.0);
  EXPECT_EQ(last_translate_body().at("source_lang"), "auto");
  EXPECT_EQ(last_translate_body().at("target_lang"), "tr");
}

class QaClips : public Utterances {
 protected:
  void SetUp() override {
    Utterances::SetUp();
    set_config("live_voice_caption_enabled", false);  // the clip is all these cases look at
    dir = home.root() + "/clips";
    // Just the path is set; the folder is not created, so a test can tell whether saving a clip
    // made it.
    setenv("QV_QA_SAVE_AUDIO_DIR", dir.c_str(), 1);
  }
  json last_record() { return qa("loopback_utterance").back(); }
  std::string dir;
};

TEST_F(QaClips, NamedByLocalTimeAndDurationWithTheBytesUnchanged) {
  std::tm tm{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &tm);
  // Starts from today's local date, sets 14:23:05 and converts back, so the expected name holds in
  // whatever time zone the test runs. The added 0.042 seconds become the 042 in the name.
  tm.tm_hour = 14;
  tm.tm_min = 23;
  tm.tm_sec = 5;
  const double wall = static_cast<double>(std::mktime(&tm)) + 0.042;
  const std::string wav = small_wav();
  {
    qv::FakeClock fake(1000.0, wall);
    qv::ScopedClockOverride use(fake);
    b()._on_loopback_utterance(wav, 1.27);
  }
  EXPECT_EQ(last_record().at("clip"), "142305_042_1.27s.wav");
  EXPECT_EQ(qv::test::read_file_bytes(dir + "/142305_042_1.27s.wav"), wav);
}

TEST_F(QaClips, WrittenOnlyBelowFourHundredWavEntriesOfAnyCase) {
  fs::create_directories(dir);
  // Makes 399 clips with mixed-case endings. With notes.txt and the folder sub.wa there are 401
  // entries, so the next clip is saved only if those two are not counted. It is the 400th and
  // brings the total to 402.
  for (int i = 0; i < 399; ++i) qv::test::write_file_bytes(dir + "/c" + std::to_string(i) + (i % 2 ? ".WAV" : ".wAv"), "x");
  qv::test::write_file_bytes(dir + "/notes.txt", "x");
  fs::create_directories(dir + "/sub.wa");
  b()._on_loopback_utterance(small_wav(), 1.0);
  EXPECT_TRUE(last_record().contains("clip"));
  const auto files = [&] { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); };
  EXPECT_EQ(files(), 402);
  // Another duration gives another name, so an extra file could not hide by overwriting the first
  // clip.
  b()._on_loopback_utterance(small_wav(), 2.0);
  EXPECT_FALSE(last_record().contains("clip"));
  EXPECT_EQ(files(), 402);
}

TEST_F(QaClips, NoFolderNoClipAndAFileInTheWayStillQueues) {
  for (const char* value : {"", "  \t "}) {
    setenv("QV_QA_SAVE_AUDIO_DIR", value, 1);
    b()._on_loopback_utterance(small_wav(), 1.0);
    EXPECT_FALSE(last_record().contains("clip")) << "'" << value << "'";
  }
  setenv("QV_QA_SAVE_AUDIO_DIR", dir.c_str(), 1);
  b()._on_loopback_utterance("", 1.0);
  EXPECT_FALSE(fs::exists(dir)) << "an empty clip creates nothing";

  qv::test::write_file_bytes(dir, "a file where the folder should be");
  // SetUp switched captions off; without this the missing job would say nothing about the blocked
  // folder. The clip cannot be saved, yet the utterance must still be translated.
  set_config("live_voice_caption_enabled", true);
  EXPECT_EQ(hand_over(tone_wav(), 1.0), 1u);
  EXPECT_FALSE(last_record().contains("clip"));
}

}  // namespace
