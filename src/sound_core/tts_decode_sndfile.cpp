// Decoding synthesized speech with libsndfile: from the bytes in memory through a virtual
// input, or from a file; always as 32-bit floats at the audio's own rate.
#include <sndfile.h>

#include <cstring>
#include <vector>

#include "sound_core/tts_output.h"

namespace qv::sound_core {
namespace {

// The read cursor shared by the callbacks below. It views the caller's bytes without owning them,
// so both must outlive the open handle. `pos` stays within 0..size: mem_seek refuses a target
// outside it and mem_read clamps its count.
struct MemoryInput {
  std::string_view bytes;
  sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryInput*>(user)->bytes.size()); }

// Works out an absolute target first and stores it only if it is in range, so a refused seek
// leaves `pos` alone. With 100 bytes and pos 40, SEEK_CUR -10 moves to 30, while SEEK_END +1 gives
// 101 and returns -1.
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* in = static_cast<MemoryInput*>(user);
  const auto size = static_cast<sf_count_t>(in->bytes.size());
  sf_count_t target = offset;
  if (whence == SEEK_CUR) target = in->pos + offset;
  if (whence == SEEK_END) target = size + offset;
  if (target < 0 || target > size) return -1;
  in->pos = target;
  return in->pos;
}

// A short count near the end is normal, and 0 tells libsndfile that the data has run out.
sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
  auto* in = static_cast<MemoryInput*>(user);
  const auto size = static_cast<sf_count_t>(in->bytes.size());
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - in->pos));
  if (n > 0) std::memcpy(ptr, in->bytes.data() + in->pos, static_cast<size_t>(n));
  in->pos += n;
  return n;
}

sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t mem_tell(void* user) { return static_cast<MemoryInput*>(user)->pos; }

// Reads every frame of an opened file and closes it.
DecodedAudio read_all(SNDFILE* file, const SF_INFO& info) {
  // Closes the handle on every way out, the throws included. The error text below is built while
  // the handle is still open.
  struct Closer {
    SNDFILE* f;
    ~Closer() { sf_close(f); }
  } closer{file};
  const auto channels = static_cast<size_t>(info.channels);
  if (channels == 0) throw SndfileError("libsndfile: no channels");
  std::vector<float> data;
  std::vector<float> block(4096 * channels);
  for (;;) {
    const sf_count_t got = sf_readf_float(file, block.data(), 4096);
    if (got <= 0) break;
    // `got` counts frames, not floats: 100 stereo frames append 200 floats, and the stale rest of
    // the block is left out.
    data.insert(data.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got) * static_cast<std::ptrdiff_t>(channels));
  }
  // A read returns 0 both at the end and on failure, so only this check tells them apart. On
  // failure the frames read so far are discarded.
  if (sf_error(file) != SF_ERR_NO_ERROR) throw SndfileError(std::string("libsndfile: ") + sf_strerror(file));
  DecodedAudio out;
  out.sample_rate = info.samplerate;
  const size_t frames = data.size() / channels;
  out.samples = channels == 1 ? SampleBuffer::mono(std::move(data))
                              : SampleBuffer::frames_by_channels(std::move(data), frames, channels);
  return out;
}

class SndfileDecoder final : public SpeechDecoder {
 public:
  DecodedAudio decode_bytes(std::string_view bytes) override {
    // `in` and `io` live on this stack frame, which is enough because read_all closes the handle
    // before returning.
    MemoryInput in{bytes};
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &in);
    // No handle exists after a failed open, so the null argument asks libsndfile for its global
    // error text.
    if (!file) throw SndfileError(std::string("libsndfile: ") + sf_strerror(nullptr));
    return read_all(file, info);
  }

  DecodedAudio decode_file(const std::string& path) override {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw SndfileError(std::string("libsndfile: ") + sf_strerror(nullptr));
    return read_all(file, info);
  }
};

}  // namespace

SpeechDecoder& sndfile_decoder() {
  static auto* d = new SndfileDecoder;  // stateless, never destroyed
  return *d;
}

}  // namespace qv::sound_core
