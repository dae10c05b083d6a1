#pragma once
// Google Cloud Text-to-Speech: Azure-style voice names, percentage rates and pitches in hertz
// are translated into Google's voices, speaking-rate factors and semitones. A first answer of
// HTTP 400 earns one retry that names no voice, only its language and gender.
#include <string>

#include "voice_vendor/vendor.h"
#include "voice_vendor/vendor_http.h"

namespace qv::voice_vendor {

struct GoogleVoice {
  std::string language_code;  // "tr-TR"
  std::string name;           // "tr-TR-Wavenet-B"
  std::string ssml_gender;    // "MALE" or "FEMALE"
  bool operator==(const GoogleVoice&) const = default;
};

class GoogleCloudVoiceVendor : public VoiceVendor {
 public:
  static constexpr const char* kDefaultEndpoint = "https://texttospeech.googleapis.com/v1/text:synthesize";

  // The key is checked before anything else is looked at; a tier other than "neural2" is "wavenet".
  explicit GoogleCloudVoiceVendor(const std::string& api_key, const std::string& tier = "wavenet",
                                  const std::string& endpoint = kDefaultEndpoint, TimeoutSeconds timeout_seconds = 12.0);

  std::string provider_name() const override { return "google_" + tier_; }
  const std::string& tier() const { return tier_; }
  const std::string& endpoint() const { return endpoint_; }
  double timeout_seconds() const { return timeout_seconds_; }

  // "+6%" -> 1.06: 1 + N/100 rounded to 3 places, clamped to 0.25..4.0; no match: 1.06.
  static double _parse_speaking_rate(const std::string& rate);
  // "+25Hz" -> 2.5: N/10 rounded to 2 places, clamped to -20..20; no match: 0.0.
  static double _parse_pitch_semitones(const std::string& pitch);
  GoogleVoice _resolve_google_voice(const std::string& voice) const;

  TtsSynthesisResult synthesize(const std::string& text, const std::string& voice, const std::string& rate = "+6%",
                                const std::string& pitch = "+0Hz") override;

 private:
  std::string api_key_;  // secret: only ever placed in the X-Goog-Api-Key header
  std::string tier_;
  std::string endpoint_;
  double timeout_seconds_ = 1.0;
};

}  // namespace qv::voice_vendor
