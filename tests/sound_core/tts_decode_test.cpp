// libsndfile decoding of synthesized speech: MP3 from memory, the same bytes from a file, and
// bytes that are no audio.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "sound_core/tts_mp3_fixture.h"
#include "sound_core/tts_output.h"

namespace qv::sound_core {
namespace {

TEST(TtsDecode, Mp3FromMemoryAndFromAFile) {
  const std::string mp3 = test::make_mp3(440.0, 0.5);
  ASSERT_GT(mp3.size(), 100u);
  const DecodedAudio mem = tts_speech_decoder().decode_bytes(mp3);
  EXPECT_EQ(mem.sample_rate, 24000);
  EXPECT_FALSE(mem.samples.is_two_d());
  // The encoder adds a little padding; the length stays close to 0.5 s.
  EXPECT_NEAR(static_cast<double>(mem.samples.frames()), 12000.0, 2400.0);
  float peak = 0.0f;
  for (float v : mem.samples.data()) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(peak, 0.5f, 0.1f);

  const auto path = std::filesystem::temp_directory_path() / "qv_decode_test.mp3";
  std::ofstream(path, std::ios::binary) << mp3;
  const DecodedAudio file = tts_speech_decoder().decode_file(path.string());
  std::filesystem::remove(path);
  EXPECT_EQ(file.sample_rate, mem.sample_rate);
  EXPECT_EQ(file.samples, mem.samples);
}

TEST(TtsDecode, BytesThatAreNoAudioAreAnError) {
  EXPECT_THROW(tts_speech_decoder().decode_bytes("definitely not audio"), SndfileError);
  EXPECT_THROW(tts_speech_decoder().decode_bytes(""), SndfileError);
  EXPECT_THROW(tts_speech_decoder().decode_file("/nonexistent/qv.mp3"), SndfileError);
}

}  // namespace
}  // namespace qv::sound_core
