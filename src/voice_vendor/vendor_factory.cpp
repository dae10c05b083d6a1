/*
 * Turns a provider name into a ready adapter. The one-argument overload supplies the process
 * environment; the other does the work against whatever reader it is handed. The name is settled
 * and normalised first, then a chain of comparisons picks the adapter, and each branch looks up
 * just its own vendor's variables. A given argument wins over the environment even as an empty
 * string, except for the OpenAI model, where empty counts as not given.
 */
#include "voice_vendor/vendor_factory.h"

#include <cstdlib>
#include <initializer_list>
#include <stdexcept>

#include "common/unicode.h"
#include "voice_vendor/azure_vendor.h"
#include "voice_vendor/google_vendor.h"
#include "voice_vendor/openai_vendor.h"

namespace qv::voice_vendor {

namespace {

// The first variable that is set and not empty (blanks count as set), else "".
std::string first_present(const EnvReader& env, std::initializer_list<const char*> names) {
  // List order is priority, and a variable that is set but empty does not hide the next one.
  for (const char* name : names) {
    std::optional<std::string> value = env(name);
    if (value && !value->empty()) return *value;
  }
  return {};
}

// With OPENAI_API_KEY blank and QV_OPENAI_API_KEYS holding " , k1 ,k2" this returns "k1": blank
// pieces are skipped and the first usable one ends the search.
std::string openai_env_key(const EnvReader& env) {
  std::string key = py_strip(first_present(env, {"OPENAI_API_KEY"}));
  if (!key.empty()) return key;
  for (const std::string& piece : py_split(first_present(env, {"QV_OPENAI_API_KEYS"}), ",")) {
    key = py_strip(piece);
    if (!key.empty()) return key;
  }
  return {};
}

}  // namespace

EnvReader process_env_reader() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    // A std::string must not be built from a null pointer, so the unset case leaves first.
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::unique_ptr<VoiceVendor> build_voice_vendor(const VoiceVendorArgs& args) {
  return build_voice_vendor(args, process_env_reader());
}

std::unique_ptr<VoiceVendor> build_voice_vendor(const VoiceVendorArgs& args, const EnvReader& env) {
  // A provider of "" does not consult QV_TTS_PROVIDER and ends as "azure"; " Google " becomes
  // "google".
  std::string name = args.provider ? *args.provider : first_present(env, {"QV_TTS_PROVIDER"});
  name = py_lower(py_strip(name));
  if (name.empty()) name = "azure";

  if (name == "edge" || name == "edge-tts") {
    throw CommercialTtsPolicyError(
        "Edge-TTS ticari kullanımı resmî olarak doğrulanamadığı için devre dışı bırakıldı. Google Cloud TTS, "
        "Azure AI Speech veya OpenAI TTS kullanın.");
  }
  if (name == "google" || name == "google_wavenet" || name == "google_neural2") {
    const std::string env_key = py_strip(first_present(env, {"QV_GOOGLE_TTS_API_KEY", "GOOGLE_TTS_API_KEY"}));
    return std::make_unique<GoogleCloudVoiceVendor>(args.google_tts_key ? *args.google_tts_key : env_key,
                                                    name == "google_neural2" ? "neural2" : "wavenet");
  }
  if (name == "azure") {
    return std::make_unique<AzureSpeechVoiceVendor>(
        args.azure_key ? *args.azure_key : first_present(env, {"AZURE_SPEECH_KEY", "QV_AZURE_SPEECH_KEY"}),
        args.azure_region ? *args.azure_region : first_present(env, {"AZURE_SPEECH_REGION", "QV_AZURE_SPEECH_REGION"}),
        args.azure_endpoint ? *args.azure_endpoint
                            : first_present(env, {"AZURE_SPEECH_ENDPOINT", "QV_AZURE_SPEECH_ENDPOINT"}));
  }
  if (name == "openai") {
    const std::string env_key = openai_env_key(env);
    // The field starts as "tts-1", so QV_OPENAI_TTS_MODEL is read only when the caller resets it
    // to nullopt or "".
    std::string model = args.openai_model && !args.openai_model->empty() ? *args.openai_model
                                                                         : first_present(env, {"QV_OPENAI_TTS_MODEL"});
    if (model.empty()) model = "tts-1";
    return std::make_unique<OpenAiVoiceVendor>(args.openai_key ? *args.openai_key : env_key, model);
  }
  throw std::invalid_argument("Desteklenmeyen TTS sağlayıcısı: " + name);
}

}  // namespace qv::voice_vendor
