#pragma once
// WAV bytes: the in-memory RIFF/WAVE container of PCM16 that capture hands to the pipeline,
// and the reader that the speech-band measurement takes its samples back from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::sound_core {

// A 44-byte header ("RIFF", "WAVE", a 16-byte "fmt " chunk of integer PCM, "data") and the
// bytes unchanged; nothing else, no pad byte. channels < 1 counts as 1; the rate is
// max(8000, int(sample_rate)). A buffer or format whose sizes do not fit the header's
// 32- and 16-bit fields is refused with std::length_error rather than written wrapped;
// a NaN or infinite rate is std::invalid_argument.
std::string pcm16_to_wav_bytes(std::string_view pcm_bytes, double sample_rate = 16000, int64_t channels = 1);

namespace detail {

// What a RIFF/WAVE clip of integer PCM declares, and the sample bytes it really holds.
struct WavPcm {
  uint32_t channels = 0;      // at least 1
  uint32_t sample_width = 0;  // bytes per sample, at least 1
  uint32_t declared_rate = 0;
  uint64_t frames = 0;        // declared data size / (channels * sample_width)
  std::string_view data;      // the data chunk's bytes, cut at the declared size and at the clip's end
};

// The clip's format and data, or nothing when it is not RIFF/WAVE, its format is not plain
// integer PCM, it declares no channels or no width, "fmt " is missing or does not come
// before "data", or a header is cut short. Unknown chunks are skipped with their pad byte.
// Never reads past the end of `wav`.
std::optional<WavPcm> read_wav_pcm(std::string_view wav);

}  // namespace detail
}  // namespace qv::sound_core
