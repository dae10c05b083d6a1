// Synthesized speech (espeak-ng, made at test time and read with libsndfile) against the
// speech tests and the hands-free segmenter; noise and hum are turned away.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sound_core/pcm16.h"
#include "sound_core/segmenter.h"
#include "sound_core/speech_detect.h"
#include "sound_core/test_signals.h"
#include "sound_core/wav.h"
#include "support/child_process.h"

namespace qv::sound_core {
namespace {

// The rate is whatever the synthesizer wrote, so the tests derive block and frame sizes from it.
struct Clip {
  std::string pcm;  // mono PCM16
  int rate = 0;
};

// Runs espeak-ng (argument vector, no shell) into a private file and reads it back.
std::optional<Clip> speak(const std::string& text) {
  // The process id keeps test processes running side by side out of each other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qv-s3-speech-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string out = (dir / "speech.wav").string();
  if (!qv::test::run_program({"espeak-ng", "-w", out, text})) return std::nullopt;

  // libsndfile wants this zeroed before it opens a file for reading.
  SF_INFO info{};
  SNDFILE* sf = sf_open(out.c_str(), SFM_READ, &info);
  if (!sf) return std::nullopt;
  std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
  sf_read_short(sf, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(sf);
  std::filesystem::remove_all(dir);
  if (info.channels != 1) return std::nullopt;
  return Clip{test::pcm_of(samples), info.samplerate};
}

class RealSpeech : public testing::Test {
 protected:
  // Synthesis runs once for the suite and all its tests share the clip.
  static void SetUpTestSuite() { clip_ = speak("Enemy on the left, two players near the bomb site."); }
  // Both a fatal failure and a skip here keep the test body from running, so the tests may
  // dereference clip_ without checking it.
  void SetUp() override {
    if (clip_) return;
    // scripts/test installs espeak-ng; there a missing speech fixture is a failure.
    if (std::getenv("QV_REQUIRE_SERVICES")) GTEST_FAIL() << "espeak-ng could not make the speech fixture";
    GTEST_SKIP() << "espeak-ng is not available (scripts/deps installs it)";
  }
  static std::optional<Clip> clip_;
};
std::optional<Clip> RealSpeech::clip_;

// The hands-free worker's segmenter over `pcm`, in its blocks; the utterances it delivers.
std::vector<std::pair<std::string, double>> hands_free(const std::string& pcm, int rate) {
  UtteranceSegmenterOptions o;
  o.sample_rate = rate;
  o.rms_threshold = 300;
  o.silence_timeout_sec = 1.2;
  o.max_utterance_sec = 10.0;
  o.chunk_sec = 0.04;
  o.min_speech_sec = 0.25;
  o.min_total_sec = 0.38;
  UtteranceSegmenter seg(o);
  // 40 ms in whole samples, times two bytes, and at least 512 bytes. At 16000 Hz that is 640
  // samples, or 1280 bytes.
  const size_t block = std::max<size_t>(512, static_cast<size_t>(rate * 0.04) * 2);
  std::vector<std::pair<std::string, double>> out;
  // A last partial block is dropped and nothing is flushed at the end, so an utterance still open
  // when the input runs out isn't returned. Callers append silence to close it.
  for (size_t at = 0; at + block <= pcm.size(); at += block) {
    const std::string_view b(pcm.data() + at, block);
    // The duration comes from the block's real size, 1280 / 2 / 16000 = 0.04, so it stays right
    // when the 512-byte minimum applies.
    auto r = seg.process_chunk(b, static_cast<double>(block) / 2 / rate);
    if (r.flushed) out.push_back(*r.flushed);
  }
  return out;
}

TEST_F(RealSpeech, ClipIsInTheSpeechBand) {
  const auto m = compute_wav_speech_band_metrics(pcm16_to_wav_bytes(clip_->pcm, clip_->rate));
  ASSERT_TRUE(m);
  EXPECT_GE(m->sp_ratio, 0.5);
  EXPECT_TRUE(is_loopback_speech_clip(pcm16_to_wav_bytes(clip_->pcm, clip_->rate)));
}

TEST_F(RealSpeech, MostLoudFramesAreSpeech) {
  const size_t frame = static_cast<size_t>(clip_->rate * 0.04) * 2;
  int loud = 0;
  int speech = 0;
  for (size_t at = 0; at + frame <= clip_->pcm.size(); at += frame) {
    const std::string_view f(clip_->pcm.data() + at, frame);
    // Pauses between words are left out; they would count against the speech share.
    if (compute_pcm16_rms(f) < 300) continue;
    ++loud;
    speech += is_speech_frame(f, clip_->rate, 300);
  }
  // Demands over 0.8 s of loud audio, so that the majority below doesn't rest on a handful of
  // frames.
  ASSERT_GT(loud, 20);
  EXPECT_GT(speech * 2, loud) << speech << " of " << loud;
}

TEST_F(RealSpeech, HandsFreeDeliversExactlyOneUtterance) {
  // 1.5 s of silence outlasts the 1.2 s timeout, so the segmenter closes the utterance. The cast
  // comes before the doubling to keep the byte count even.
  const std::string pcm = clip_->pcm + std::string(static_cast<size_t>(clip_->rate * 1.5) * 2, '\0');
  const auto utterances = hands_free(pcm, clip_->rate);
  // Exactly one also means that the pause at the comma must not split the sentence.
  ASSERT_EQ(utterances.size(), 1u);
  EXPECT_GT(utterances[0].second, 1.5);
  EXPECT_LT(utterances[0].second, 4.0);
}

TEST(NotSpeech, NoiseAndHumAreRejected) {
  const int rate = 16000;
  // This counts bytes, not samples: 48000 bytes are 1.5 s, again longer than the timeout. An
  // utterance wrongly opened by the noise or hum would therefore be delivered, and the empty
  // results below mean something.
  const std::string silence(rate * 3, '\0');
  const std::string noise = test::gaussian_pcm(rate * 3, 3000, 4242) + silence;
  const std::string hum = test::sine_pcm(100, rate, rate * 3, 8000) + silence;
  EXPECT_TRUE(hands_free(noise, rate).empty());
  EXPECT_TRUE(hands_free(hum, rate).empty());
  EXPECT_FALSE(is_loopback_speech_clip(pcm16_to_wav_bytes(hum, rate)));
  // White noise puts most of its power above 3400 Hz.
  EXPECT_FALSE(is_loopback_speech_clip(pcm16_to_wav_bytes(test::gaussian_pcm(rate * 3, 3000, 4242), rate)));
}

}  // namespace
}  // namespace qv::sound_core
