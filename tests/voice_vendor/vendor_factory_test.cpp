/*
 * Checks which adapter the factory builds and which key, endpoint and model it gives it, from
 * explicit arguments and a replaceable environment. Each table row goes through outcome(), which
 * builds the adapter, lets it send one scripted request and condenses type, key and settings into
 * one string. Settings are thus judged by what is sent, and errors are compared in the same column
 * as successes. The process environment is never touched, because the variables come from a map.
 */
#include <gtest/gtest.h>

#include <map>

#include "support/fake_tts_vendors.h"
#include "voice_vendor/azure_vendor.h"
#include "voice_vendor/google_vendor.h"
#include "voice_vendor/openai_vendor.h"
#include "voice_vendor/vendor_factory.h"

namespace qv::voice_vendor {
namespace {

using Env = std::map<std::string, std::string>;

// The map is moved into the returned function, which therefore does not depend on the caller's
// copy. An absent name gives nullopt and an empty variable gives "", a difference the factory's
// rules rely on.
EnvReader reader(Env env) {
  return [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// What the factory built, told by its type and what it sends: "azure:<key>", "openai:<key>:<model>",
// "google_wavenet:<key>", or the error text.
std::string outcome(const VoiceVendorArgs& args, const Env& env) {
  // Declared outside the try block so that only errors from building become the outcome; an
  // exception from the request below escapes and fails the test.
  std::unique_ptr<VoiceVendor> vendor;
  try {
    vendor = build_voice_vendor(args, reader(env));
  } catch (const CommercialTtsPolicyError& e) {
    // This type is also an std::invalid_argument, so it has to be caught first; in the other order
    // the "policy: " mark would be lost.
    return std::string("policy: ") + e.what();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  qv::test::ScriptedHttpPost post;
  // One reply serves all adapters: Google decodes the member to "ABC", while the streaming ones
  // take the JSON text itself as audio bytes.
  post.push_body(R"({"audioContent": "QUJD"})");
  vendor->synthesize("x", "");
  const auto& headers = post.calls().at(0).options.headers;
  std::string out = vendor->provider_name() + ":";
  // Azure rows show the address because region and endpoint settings are visible only there.
  if (dynamic_cast<AzureSpeechVoiceVendor*>(vendor.get())) {
    return out + headers[0].second + "@" + post.calls()[0].url;
  }
  if (auto* openai = dynamic_cast<OpenAiVoiceVendor*>(vendor.get())) {
    // Drops the seven characters of "Bearer ", leaving the key.
    return out + headers[0].second.substr(7) + ":" + openai->model();
  }
  // What remains is Google, whose key is likewise the first header; the tier is already in the
  // provider name.
  return out + headers[0].second;
}

const char* const kAzureKeyError = "Azure Speech için AZURE_SPEECH_KEY gereklidir.";
const char* const kPolicy =
    "policy: Edge-TTS ticari kullanımı resmî olarak doğrulanamadığı için devre dışı bırakıldı. Google Cloud TTS, Azure "
    "AI Speech veya OpenAI TTS kullanın.";
// Starts with "@" because it is appended directly to the key in the expected text.
const std::string kAzureUrl = "@https://westeurope.tts.speech.microsoft.com/cognitiveservices/v1";

// Designated initializers leave unnamed arguments at their defaults, so a row shows only what it
// changes. An argument set to "" is not the same as one left out.
struct Case {
  const char* what;
  VoiceVendorArgs args;
  Env env;
  std::string want;
};

// An argument that is given, even as "", hides the variable; for the provider, blank then means
// Azure. The exceptions are an empty Azure endpoint, which gives the address built from the
// region, and an empty OpenAI model, which lets the variable in.
TEST(VendorFactory, ChoosesVendorAndSettingsInOrder) {
  // Also used in the rows with refused and unknown providers, to show that a usable Azure setup
  // does not rescue them.
  const Env azure_env = {{"AZURE_SPEECH_KEY", "az1"}, {"AZURE_SPEECH_REGION", "westeurope"}};
  // Order matters within each vendor. Google tries the QV_ name first and Azure the plain one; an
  // empty variable is passed over, but one holding blanks is taken and then fails as a missing
  // key. OpenAI trims first, so ", , k1 ,k2" yields k1 once OPENAI_API_KEY is blank. The model
  // variable is read only when the model argument is empty or nullopt, because the argument's
  // default already names a model. An Azure endpoint makes the region unnecessary.
  const Case cases[] = {
      {"nothing at all", {}, {}, kAzureKeyError},
      {"azure from the environment", {}, azure_env, "azure:az1" + kAzureUrl},
      {"empty provider ignores the variable", {.provider = ""}, {{"QV_TTS_PROVIDER", "openai"}, {"OPENAI_API_KEY", "o"}}, kAzureKeyError},
      {"blank provider", {.provider = "  "}, {{"QV_TTS_PROVIDER", "openai"}, {"OPENAI_API_KEY", "o"}}, kAzureKeyError},
      {"blank variable", {}, {{"QV_TTS_PROVIDER", "  "}, {"OPENAI_API_KEY", "o"}}, kAzureKeyError},
      {"variable names the vendor", {}, {{"QV_TTS_PROVIDER", "OpenAI"}, {"OPENAI_API_KEY", "o"}}, "openai:o:tts-1"},
      {"argument beats variable", {.provider = "google"}, {{"QV_TTS_PROVIDER", "openai"}, {"GOOGLE_TTS_API_KEY", "g"}}, "google_wavenet:g"},
      {"neural2 in capitals and blanks", {.provider = " Google_Neural2 "}, {{"GOOGLE_TTS_API_KEY", "g"}}, "google_neural2:g"},
      {"wavenet by name", {.provider = "GOOGLE_WAVENET"}, {{"GOOGLE_TTS_API_KEY", "g"}}, "google_wavenet:g"},
      {"edge-tts refused", {.provider = "EDGE-TTS"}, azure_env, kPolicy},
      {"edge refused", {.provider = " edge "}, azure_env, kPolicy},
      {"edge from the variable", {}, {{"QV_TTS_PROVIDER", "Edge"}}, kPolicy},
      {"unknown name", {.provider = " Foo "}, azure_env, "Desteklenmeyen TTS sağlayıcısı: foo"},
      // Google keys: the prefixed name first; blanks count as present and hide the next.
      {"both google keys", {.provider = "google"}, {{"QV_GOOGLE_TTS_API_KEY", " g1 "}, {"GOOGLE_TTS_API_KEY", "g2"}}, "google_wavenet:g1"},
      {"second google key", {.provider = "google"}, {{"QV_GOOGLE_TTS_API_KEY", ""}, {"GOOGLE_TTS_API_KEY", "g2"}}, "google_wavenet:g2"},
      {"blank google key hides", {.provider = "google"}, {{"QV_GOOGLE_TTS_API_KEY", "  "}, {"GOOGLE_TTS_API_KEY", "g2"}},
       "Google Cloud TTS için API anahtarı gereklidir."},
      {"explicit empty google key", {.provider = "google", .google_tts_key = ""}, {{"GOOGLE_TTS_API_KEY", "g2"}},
       "Google Cloud TTS için API anahtarı gereklidir."},
      {"explicit google key", {.provider = "google", .google_tts_key = "mine"}, {{"GOOGLE_TTS_API_KEY", "g2"}}, "google_wavenet:mine"},
      // Azure: the plain names first.
      {"both azure keys", {}, {{"AZURE_SPEECH_KEY", "az1"}, {"QV_AZURE_SPEECH_KEY", "az2"}, {"QV_AZURE_SPEECH_REGION", "westeurope"}},
       "azure:az1" + kAzureUrl},
      {"second azure key", {}, {{"QV_AZURE_SPEECH_KEY", "az2"}, {"AZURE_SPEECH_REGION", "westeurope"}}, "azure:az2" + kAzureUrl},
      {"blank azure key hides", {}, {{"AZURE_SPEECH_KEY", " "}, {"QV_AZURE_SPEECH_KEY", "az2"}, {"AZURE_SPEECH_REGION", "westeurope"}},
       kAzureKeyError},
      {"no region", {}, {{"AZURE_SPEECH_KEY", "az1"}}, "Azure Speech için AZURE_SPEECH_REGION gereklidir."},
      {"endpoint from the variable", {}, {{"AZURE_SPEECH_KEY", "az1"}, {"QV_AZURE_SPEECH_ENDPOINT", "https://e.example/tts"}},
       "azure:az1@https://e.example/tts"},
      {"explicit azure arguments", {.azure_key = "k", .azure_region = "northeurope", .azure_endpoint = ""}, azure_env,
       "azure:k@https://northeurope.tts.speech.microsoft.com/cognitiveservices/v1"},
      {"explicit empty azure key", {.azure_key = ""}, azure_env, kAzureKeyError},
      // OpenAI: a blank OPENAI_API_KEY is absent; the list's first non-blank entry follows.
      {"openai key trimmed", {.provider = "openai"}, {{"OPENAI_API_KEY", " o1 "}, {"QV_OPENAI_API_KEYS", "k1"}}, "openai:o1:tts-1"},
      {"openai key list", {.provider = "openai"}, {{"OPENAI_API_KEY", "  "}, {"QV_OPENAI_API_KEYS", ", , k1 ,k2"}}, "openai:k1:tts-1"},
      {"openai list of blanks", {.provider = "openai"}, {{"QV_OPENAI_API_KEYS", " , ,"}}, "OpenAI TTS için API anahtarı gereklidir."},
      {"explicit empty openai key", {.provider = "openai", .openai_key = ""}, {{"OPENAI_API_KEY", "o1"}},
       "OpenAI TTS için API anahtarı gereklidir."},
      {"model variable unused by default", {.provider = "openai"}, {{"OPENAI_API_KEY", "o"}, {"QV_OPENAI_TTS_MODEL", "tts-1-hd"}},
       "openai:o:tts-1"},
      {"model variable for an empty model", {.provider = "openai", .openai_model = ""},
       {{"OPENAI_API_KEY", "o"}, {"QV_OPENAI_TTS_MODEL", "tts-1-hd"}}, "openai:o:tts-1-hd"},
      {"model variable for no model", {.provider = "openai", .openai_model = std::nullopt},
       {{"OPENAI_API_KEY", "o"}, {"QV_OPENAI_TTS_MODEL", "tts-1-hd"}}, "openai:o:tts-1-hd"},
      {"no model anywhere", {.provider = "openai", .openai_model = ""}, {{"OPENAI_API_KEY", "o"}}, "openai:o:tts-1"},
      {"explicit model", {.provider = "openai", .openai_model = "gpt-4o-mini-tts"}, {{"OPENAI_API_KEY", "o"}},
       "openai:o:gpt-4o-mini-tts"},
  };
  // The row's description is printed on failure, since one loop covers the whole table.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.args, c.env), c.want) << c.what;
}

// Callers that handle only std::invalid_argument therefore catch the refusal as well. The empty
// environment shows that the refusal comes without any key being looked up successfully.
TEST(VendorFactory, PolicyErrorIsAnInvalidArgument) {
  EXPECT_THROW(build_voice_vendor({.provider = "edge-tts"}, reader({})), std::invalid_argument);
}

}  // namespace
}  // namespace qv::voice_vendor
