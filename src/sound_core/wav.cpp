/*
 * Writes and parses RIFF/WAVE bytes. The writer checks that the sizes fit their header fields,
 * then appends the fields in file order with the samples last. The reader walks the chunks,
 * remembers the format and returns at the data chunk. Its result views the caller's bytes without
 * copying, so they must outlive it.
 */
#include "sound_core/wav.h"

#include <stdexcept>

#include "sound_core/pcm16.h"

namespace qv::sound_core {
namespace {

constexpr uint64_t kU32Max = 0xFFFFFFFFull;

void put_u16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put_u32(std::string& out, uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t get_u16(const char* p) {
  // Through uint8_t first: where char is signed, byte 0x80 would otherwise widen to 0xFFFFFF80 and
  // corrupt the higher bits.
  return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) | (static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8);
}

uint32_t get_u32(const char* p) { return get_u16(p) | (get_u16(p + 2) << 16); }

}  // namespace

std::string pcm16_to_wav_bytes(std::string_view pcm_bytes, double sample_rate, int64_t channels) {
  const uint64_t c = channels < 1 ? 1 : static_cast<uint64_t>(channels);
  const int64_t r = detail::floored_rate(sample_rate);
  const uint64_t n = pcm_bytes.size();
  // Each size field must hold its true value; a wrapped one would misstate the data.
  if (n > kU32Max - 36) throw std::length_error("PCM data too large for a WAV container");
  if (c * 2 > 0xFFFF) throw std::length_error("channel count too large for a WAV header");
  // Bounds the byte rate r * c * 2, not just r: stereo allows at most 4294967295 / 4 = 1073741823.
  if (static_cast<uint64_t>(r) > kU32Max / (c * 2)) throw std::length_error("sample rate too large for a WAV header");

  std::string out;
  out.reserve(44 + n);
  out.append("RIFF");
  put_u32(out, 36 + n);
  out.append("WAVE");
  out.append("fmt ");
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, static_cast<uint32_t>(c));
  put_u32(out, static_cast<uint64_t>(r));
  put_u32(out, static_cast<uint64_t>(r) * c * 2);
  put_u16(out, static_cast<uint32_t>(c * 2));
  put_u16(out, 16);
  out.append("data");
  put_u32(out, n);
  out.append(pcm_bytes);
  return out;
}

namespace detail {

std::optional<WavPcm> read_wav_pcm(std::string_view wav) {
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") return std::nullopt;
  const uint64_t end = wav.size();
  uint64_t pos = 12;
  std::optional<WavPcm> fmt;
  while (pos + 8 <= end) {
    const std::string_view id = wav.substr(pos, 4);
    const uint64_t size = get_u32(wav.data() + pos + 4);
    const uint64_t body = pos + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > end) return std::nullopt;
      const char* f = wav.data() + body;
      if (get_u16(f) != 1) return std::nullopt;  // integer PCM only
      WavPcm w;
      w.channels = get_u16(f + 2);
      w.declared_rate = get_u32(f + 4);
      // Bits round up to whole bytes: 12 bits give (12 + 7) / 8 = 2.
      w.sample_width = (get_u16(f + 14) + 7) / 8;
      if (w.channels == 0 || w.sample_width == 0) return std::nullopt;
      fmt = w;
    } else if (id == "data") {
      if (!fmt) return std::nullopt;
      const uint64_t held = end - body;
      fmt->data = wav.substr(body, size < held ? size : held);
      // Counted from the declared size, so a truncated clip reports more frames than data holds:
      // 400 declared bytes of 16-bit stereo give 100 frames even if 200 bytes remain.
      fmt->frames = size / (uint64_t{fmt->channels} * fmt->sample_width);
      return fmt;
    }
    // The 64-bit sum cannot wrap; an oversized chunk moves pos past end and stops the loop.
    pos = body + size + (size & 1);  // chunks are word-aligned
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace qv::sound_core
