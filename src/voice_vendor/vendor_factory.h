#pragma once
// Picks the speech-synthesis vendor and builds its adapter from the arguments, or, for every
// argument not given, from the process environment (read afresh on each call).
// "Ticari TTS adaptörünü döndürür (google_wavenet | google_neural2 | azure | openai)."
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "voice_vendor/vendor.h"

namespace qv::voice_vendor {

// Unset (nullopt) is not the same as "": an empty key is used as given, not looked up.
struct VoiceVendorArgs {
  std::optional<std::string> provider = std::nullopt;  // "azure" (also empty), "openai", "google", "google_wavenet", "google_neural2"
  std::optional<std::string> azure_key = std::nullopt;
  std::optional<std::string> azure_region = std::nullopt;
  std::optional<std::string> azure_endpoint = std::nullopt;
  std::optional<std::string> openai_key = std::nullopt;
  std::optional<std::string> openai_model = "tts-1";  // unset or empty: QV_OPENAI_TTS_MODEL, else "tts-1"
  std::optional<std::string> google_tts_key = std::nullopt;
};

// The value of an environment variable, nothing when unset.
using EnvReader = std::function<std::optional<std::string>(const std::string& name)>;
EnvReader process_env_reader();

// CommercialTtsPolicyError for "edge" / "edge-tts"; std::invalid_argument for an unknown
// provider; the adapter's own error when its key (or Azure's region) is missing. No traffic.
std::unique_ptr<VoiceVendor> build_voice_vendor(const VoiceVendorArgs& args = {});
std::unique_ptr<VoiceVendor> build_voice_vendor(const VoiceVendorArgs& args, const EnvReader& env);

}  // namespace qv::voice_vendor
