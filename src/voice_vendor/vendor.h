#pragma once
// What every speech-synthesis vendor adapter shares: the result of one synthesis, the adapter
// interface, and the error the factory raises for engines it refuses.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace qv::voice_vendor {

// One synthesis: the audio, its encoding, who made it with which voice, and how long it took.
// Immutable once built; compared and hashed over all six fields.
class TtsSynthesisResult {
 public:
  TtsSynthesisResult(std::string audio_bytes, std::string media_format, std::string provider, std::string voice,
                     double ttfb_ms, double total_ms);

  const std::string& audio_bytes() const { return audio_bytes_; }
  const std::string& media_format() const { return media_format_; }
  const std::string& provider() const { return provider_; }
  const std::string& voice() const { return voice_; }
  double ttfb_ms() const { return ttfb_ms_; }
  double total_ms() const { return total_ms_; }

  bool operator==(const TtsSynthesisResult& other) const = default;

 private:
  std::string audio_bytes_;
  std::string media_format_;
  std::string provider_;
  std::string voice_;
  double ttfb_ms_;
  double total_ms_;
};

// One speech-synthesis vendor. Voices are named in the Azure neural form ("tr-TR-AhmetNeural");
// adapters of other vendors map such names onto their own voices.
class VoiceVendor {
 public:
  virtual ~VoiceVendor() = default;
  virtual std::string provider_name() const = 0;
  virtual TtsSynthesisResult synthesize(const std::string& text, const std::string& voice,
                                        const std::string& rate = "+6%", const std::string& pitch = "+0Hz") = 0;
};

// An engine the factory will not build, for licensing reasons. Bad input, so invalid_argument.
class CommercialTtsPolicyError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace qv::voice_vendor

template <>
struct std::hash<qv::voice_vendor::TtsSynthesisResult> {
  size_t operator()(const qv::voice_vendor::TtsSynthesisResult& r) const noexcept;
};
