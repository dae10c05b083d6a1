/*
 * Encodes a mono sine into a uniquely named temporary MP3, reads the file back into a string and
 * deletes it, so the caller deals with bytes alone. Failing to create or open the file throws
 * std::runtime_error.
 */
#pragma once
// MP3 bytes made at test time by libsndfile's own writer: a sine of `hz` for `seconds`.
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::sound_core::test {

inline std::string make_mp3(double hz, double seconds, int rate = 24000, double amplitude = 0.5) {
  std::string path = (std::filesystem::temp_directory_path() / "qv_fixture_XXXXXX.mp3").string();
  // The 4 is the length of ".mp3": mkstemps fills in the six X's before that suffix and creates
  // the file.
  const int fd = mkstemps(path.data(), 4);
  if (fd < 0) throw std::runtime_error("mkstemps");
  ::close(fd);
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) throw std::runtime_error(std::string("sf_open: ") + sf_strerror(nullptr));
  // A fractional frame is cut off; 0.5 s at 24000 Hz gives 12000 frames.
  std::vector<float> v(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  sf_writef_float(f, v.data(), static_cast<sf_count_t>(v.size()));
  // Closing lets the encoder write out its last frames, so it must precede the read.
  sf_close(f);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

}  // namespace qv::sound_core::test
