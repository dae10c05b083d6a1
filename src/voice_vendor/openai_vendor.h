#pragma once
// OpenAI speech: a JSON request with one of OpenAI's own voices (Azure-style names are mapped
// by gender) at a fixed speed; the MP3 audio comes back as a stream. Rate and pitch are ignored.
#include <string>

#include "voice_vendor/vendor.h"
#include "voice_vendor/vendor_http.h"

namespace qv::voice_vendor {

class OpenAiVoiceVendor : public VoiceVendor {
 public:
  static constexpr const char* kDefaultEndpoint = "https://api.openai.com/v1/audio/speech";

  // The key is checked before anything else is looked at.
  explicit OpenAiVoiceVendor(const std::string& api_key, const std::string& model = "tts-1",
                             const std::string& default_voice = "onyx", const std::string& endpoint = kDefaultEndpoint,
                             TimeoutSeconds timeout_seconds = 12.0);

  std::string provider_name() const override { return "openai"; }
  const std::string& model() const { return model_; }
  const std::string& default_voice() const { return default_voice_; }
  const std::string& endpoint() const { return endpoint_; }
  double timeout_seconds() const { return timeout_seconds_; }

  // An OpenAI voice name stays; a female voice or word becomes "nova"; anything else the default.
  std::string _map_voice(const std::string& voice) const;

  TtsSynthesisResult synthesize(const std::string& text, const std::string& voice, const std::string& rate = "+6%",
                                const std::string& pitch = "+0Hz") override;

 private:
  std::string api_key_;  // secret: only ever placed in the Authorization header
  std::string model_;
  std::string default_voice_;
  std::string endpoint_;
  double timeout_seconds_ = 1.0;
};

}  // namespace qv::voice_vendor
