/*
 * Stores one synthesis result and hashes it over the same six fields that its equality compares,
 * so equal results get equal hashes.
 */
#include "voice_vendor/vendor.h"

#include <utility>

namespace qv::voice_vendor {

TtsSynthesisResult::TtsSynthesisResult(std::string audio_bytes, std::string media_format, std::string provider,
                                       std::string voice, double ttfb_ms, double total_ms)
    : audio_bytes_(std::move(audio_bytes)),
      media_format_(std::move(media_format)),
      provider_(std::move(provider)),
      voice_(std::move(voice)),
      ttfb_ms_(ttfb_ms),
      total_ms_(total_ms) {}

}  // namespace qv::voice_vendor

size_t std::hash<qv::voice_vendor::TtsSynthesisResult>::operator()(
    const qv::voice_vendor::TtsSynthesisResult& r) const noexcept {
  size_t seed = 0;
  // The seed's own shifted bits enter each step, so the order of the mix calls affects the hash.
  auto mix = [&seed](size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  const std::hash<std::string> text;
  const std::hash<double> number;
  mix(text(r.audio_bytes()));
  mix(text(r.media_format()));
  mix(text(r.provider()));
  mix(text(r.voice()));
  // 0.0 and -0.0 compare equal, and std::hash gives both the same value, so hash and equality
  // agree.
  mix(number(r.ttfb_ms()));
  mix(number(r.total_ms()));
  return seed;
}
