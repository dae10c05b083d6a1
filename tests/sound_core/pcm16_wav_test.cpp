// Level of PCM16 buffers on both computation paths, and the exact WAV container.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "sound_core/facilities.h"
#include "sound_core/pcm16.h"
#include "sound_core/wav.h"
#include "sound_core/test_signals.h"

namespace qv::sound_core {
namespace {

using test::pcm_of;

// Takes a list rather than a C string so that zero bytes are kept.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// Reads little-endian, starting from the highest byte. The cast to uint8_t matters: where char is
// signed, a byte of 0x80 or more would otherwise fill the upper bits with ones. There is no bounds
// check, so callers assert the size first.
uint32_t u32_at(const std::string& s, size_t off) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[off + i]);
  return v;
}

uint16_t u16_at(const std::string& s, size_t off) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[off]) | (static_cast<uint8_t>(s[off + 1]) << 8));
}

struct RmsCase {
  const char* name;
  std::string pcm;
  double expected;
};

// Only whole two-byte samples count: a lone byte gives 0 and a trailing one is ignored. For 3 and
// 4 the mean square is (9 + 16) / 2 = 12.5.
TEST(Pcm16Rms, KnownBuffersOnBothPaths) {
  const RmsCase cases[] = {
      {"empty", "", 0.0},
      {"one byte", bytes({0x7F}), 0.0},
      {"-32768 and a stray byte", bytes({0x00, 0x80, 0xFF}), 32768.0},
      {"3 and 4", pcm_of({3, 4}), std::sqrt(12.5)},
      {"+-1000", pcm_of({1000, -1000, 1000, -1000}), 1000.0},
      {"all full scale", pcm_of({-32768, -32768, -32768}), 32768.0},
  };
  for (bool numeric : {true, false}) {
    FacilityHandles h = facility_handles();
    // An empty numeric handle makes compute_pcm16_rms take the exact path; the scoped override
    // puts the handles back after each round.
    if (!numeric) h.numeric.reset();
    ScopedFacilityOverride scope(h);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (numeric ? " (float path)" : " (exact path)"));
      // The float path agrees within single-precision rounding.
      EXPECT_NEAR(compute_pcm16_rms(c.pcm), c.expected, c.expected * 1e-7);
    }
  }
  // Called directly to hold the exact path to a tighter limit than the shared tolerance above.
  EXPECT_DOUBLE_EQ(detail::pcm16_rms_exact(pcm_of({3, 4})), std::sqrt(12.5));
}

TEST(Pcm16Rms, FloatPathDoesNotDriftOnALongTake) {
  // 12 s at 16 kHz of random full-range samples: a float running sum would drift here.
  const std::string take = test::uniform_pcm(12 * 16000, 7);
  const double exact = detail::pcm16_rms_exact(take);
  const double single = detail::pcm16_rms_float(take);
  // Compares a ratio, so the limit is relative: one part in a million over 192000 samples.
  EXPECT_NEAR(single / exact, 1.0, 1e-6);
}

TEST(WavBytes, EmptyInputIsTheExactHeader) {
  const std::string expected =
      bytes({0x52, 0x49, 0x46, 0x46, 0x24, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74,
             0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0x7D,
             0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00, 0x00, 0x00, 0x00});
  // Passes no rate or channel count, so the comparison also fixes the defaults.
  EXPECT_EQ(pcm16_to_wav_bytes(""), expected);
}

TEST(WavBytes, SizesRateAndChannelsInTheHeader) {
  const std::string odd = pcm16_to_wav_bytes(bytes({1, 2, 3}));
  ASSERT_EQ(odd.size(), 47u);
  // The RIFF size leaves out its first 8 bytes: 47 - 8 = 39. An odd payload gets no padding byte,
  // and the data size stays 3.
  EXPECT_EQ(u32_at(odd, 4), 39u);
  EXPECT_EQ(u32_at(odd, 40), 3u);
  EXPECT_EQ(odd.substr(44), bytes({1, 2, 3}));

  struct Case {
    double rate;
    int64_t channels;
    uint32_t hz, per_second;
    uint16_t c, align;
  };
  // Rates below 8000 are raised to 8000, fractions are cut off, and channel counts below 1 become
  // 1. The rest follows from two bytes a sample: stereo at 16000 has block align 2 * 2 = 4 and
  // 16000 * 4 = 64000 bytes per second.
  const Case cases[] = {
      {4000, 1, 8000, 16000, 1, 2},     {0, 1, 8000, 16000, 1, 2},       {-5, 1, 8000, 16000, 1, 2},
      {16000.7, 1, 16000, 32000, 1, 2}, {16000, 0, 16000, 32000, 1, 2},  {16000, -3, 16000, 32000, 1, 2},
      {16000, 2, 16000, 64000, 2, 4},   {48000, 1, 48000, 96000, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " channels " << c.channels);
    const std::string w = pcm16_to_wav_bytes(std::string(6, '\x11'), c.rate, c.channels);
    // 44 header bytes and 6 of payload. This has to stop the test on failure, since the readers
    // below index without checking.
    ASSERT_EQ(w.size(), 50u);
    EXPECT_EQ(u16_at(w, 22), c.c);
    EXPECT_EQ(u32_at(w, 24), c.hz);
    EXPECT_EQ(u32_at(w, 28), c.per_second);
    EXPECT_EQ(u16_at(w, 32), c.align);
    EXPECT_EQ(u16_at(w, 34), 16u);
    EXPECT_EQ(u32_at(w, 40), 6u);
  }
}

TEST(WavBytes, SizesThatWouldWrapAreRefused) {
  // Never read: the size check comes first.
  const char one = 0;
  // The RIFF size would be 36 plus this length, exactly 2^32, which is one more than its 32-bit
  // field can hold.
  const std::string_view too_long(&one, 0xFFFFFFFFull - 35);
  EXPECT_THROW(pcm16_to_wav_bytes(too_long), std::length_error);
  // 40000 channels of two bytes make 80000, above 65535.
  EXPECT_THROW(pcm16_to_wav_bytes("", 16000, 40000), std::length_error);     // block align past 16 bits
  // The rate itself fits in 32 bits, but twice 3e9 doesn't.
  EXPECT_THROW(pcm16_to_wav_bytes("", 3e9, 1), std::length_error);           // bytes per second past 32 bits
  EXPECT_THROW(pcm16_to_wav_bytes("", 1e300, 1), std::invalid_argument);     // no such integer rate
  EXPECT_THROW(pcm16_to_wav_bytes("", std::nan(""), 1), std::invalid_argument);
  // 2147483647 * 2 = 4294967294, one below the 32-bit maximum.
  EXPECT_NO_THROW(pcm16_to_wav_bytes("", 2147483647.0, 1));  // 2^31-1 Hz mono still fits
}

// libsndfile reads our container back from memory.
struct MemoryFile {
  // Not owned: the string must outlive the SNDFILE that reads through it.
  const std::string* data;
  sf_count_t pos = 0;
};

sf_count_t vf_len(void* u) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(u)->data->size()); }
// Doesn't clamp the position; vf_read deals with one past the end.
sf_count_t vf_seek(sf_count_t off, int whence, void* u) {
  auto* f = static_cast<MemoryFile*>(u);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : vf_len(u);
  f->pos = base + off;
  return f->pos;
}
sf_count_t vf_read(void* ptr, sf_count_t count, void* u) {
  auto* f = static_cast<MemoryFile*>(u);
  // Never negative, so a read at or past the end returns 0, which libsndfile takes as end of data.
  const sf_count_t left = std::max<sf_count_t>(0, vf_len(u) - f->pos);
  const sf_count_t n = std::min(count, left);
  std::memcpy(ptr, f->data->data() + f->pos, static_cast<size_t>(n));
  f->pos += n;
  return n;
}
// SF_VIRTUAL_IO has a slot for writing, but the file is opened read-only.
sf_count_t vf_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t vf_tell(void* u) { return static_cast<MemoryFile*>(u)->pos; }

TEST(WavBytes, LibsndfileReadsTheSamplesBack) {
  const std::vector<int16_t> tone = test::sine(440, 16000, 16000, 12000);
  const std::string wav = pcm16_to_wav_bytes(pcm_of(tone));
  MemoryFile mf{&wav};
  SF_VIRTUAL_IO io{vf_len, vf_seek, vf_read, vf_write, vf_tell};
  SF_INFO info{};
  SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &mf);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, 16000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.frames, 16000);
  std::vector<int16_t> back(16000);
  EXPECT_EQ(sf_read_short(sf, back.data(), 16000), 16000);
  sf_close(sf);
  // PCM16 is stored without conversion, so the samples must match exactly, not just closely.
  EXPECT_EQ(back, tone);
}

}  // namespace
}  // namespace qv::sound_core
