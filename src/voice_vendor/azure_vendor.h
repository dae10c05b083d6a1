#pragma once
// Azure AI Speech: the text goes out as a small SSML document naming the voice, rate and pitch;
// the MP3 audio comes back as a stream.
#include <string>

#include "voice_vendor/vendor.h"
#include "voice_vendor/vendor_http.h"

namespace qv::voice_vendor {

class AzureSpeechVoiceVendor : public VoiceVendor {
 public:
  // The key is required; the region too, unless `endpoint_override` (not blank) names the
  // complete address. The time-out is read before the key is checked.
  AzureSpeechVoiceVendor(const std::string& subscription_key, const std::string& region,
                         const std::string& endpoint_override = "",
                         const std::string& output_format = "audio-24khz-96kbitrate-mono-mp3",
                         TimeoutSeconds timeout_seconds = 12.0);

  std::string provider_name() const override { return "azure"; }
  const std::string& region() const { return region_; }
  const std::string& output_format() const { return output_format_; }
  double timeout_seconds() const { return timeout_seconds_; }
  const std::string& endpoint() const { return endpoint_; }

  // The document's language tag: the voice's first two dash pieces ("tr-TR"), else "en-US".
  static std::string _infer_xml_lang(const std::string& voice);
  std::string build_ssml(const std::string& text, const std::string& voice, const std::string& rate,
                         const std::string& pitch) const;

  TtsSynthesisResult synthesize(const std::string& text, const std::string& voice, const std::string& rate = "+6%",
                                const std::string& pitch = "+0Hz") override;

 private:
  std::string subscription_key_;  // secret: only ever placed in its request header
  std::string region_;
  std::string output_format_;
  double timeout_seconds_;
  std::string endpoint_;
};

}  // namespace qv::voice_vendor
