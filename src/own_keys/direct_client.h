#pragma once
// The direct route to a cloud provider (OpenAI, Groq) with the user's own key, without the
// product's server: transcription and chat-completion requests, confined to the two providers'
// API hosts over https. The key is read from the key store on every request and leaves the
// machine only in the Authorization header of a request to an allowed host. Requests go out
// only after the URL check, as the check's parser re-serialised them, and never follow a
// redirect (a 3xx is a status error), so no answer can send the key or the audio elsewhere.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/http.h"
#include "own_keys/credential_store.h"

namespace qv::own_keys {

// No key is stored for the provider; raised before any network traffic.
class ByokKeyMissingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A request URL that is not https or not on an allowed host; raised before anything is sent.
class ByokSecurityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Endpoint {
  std::string url;
  std::string model;
};
using EndpointTable = std::map<std::string, Endpoint>;

// One HTTP POST; reports a failed connection or time-out by throwing (qv::http::HttpTransportError).
using TransportPost = std::function<qv::http::Response(const qv::http::Request&)>;

struct ByokTranslationResult {
  std::string provider;
  std::string translated_text;
  bool direct = true;
};

struct ByokSpeechTranslationResult {
  std::string provider;
  std::string transcript;
  std::string translated_text;
  bool direct = true;
};

namespace detail {
// Base language code -> the English name prompts use, in table order.
extern const std::vector<std::pair<std::string, std::string>> BYOK_LANG_NAMES;
// Checks `url` as _validate_direct_url does and answers it as the check's parser serialises it.
std::string checked_direct_url(const std::string& url);
}  // namespace detail

// A language code reduced to a base code for the transcription "language" field, "auto" or "".
std::string _normalize_whisper_lang(const std::string& code);
// A language code as translation prompts name it: "Turkish (tr)", the code as given, or "en".
std::string _format_llm_lang(const std::string& code);

class ByokDirectClient {
 public:
  inline static const std::set<std::string> ALLOWED_BYOK_HOSTS = {"api.openai.com", "api.groq.com"};
  inline static const EndpointTable PROVIDER_ENDPOINTS = {
      {"groq", {"https://api.groq.com/openai/v1/chat/completions", "openai/gpt-oss-20b"}},
      {"openai", {"https://api.openai.com/v1/chat/completions", "gpt-4o-mini"}},
  };
  inline static const EndpointTable STT_ENDPOINTS = {
      {"groq", {"https://api.groq.com/openai/v1/audio/transcriptions", "whisper-large-v3-turbo"}},
      {"openai", {"https://api.openai.com/v1/audio/transcriptions", "whisper-1"}},
  };

  // No store: a new one with the default namespace. No transport: qv::http::send. Overrides
  // replace or add chat-completion entries and are vetted only when a request uses them.
  explicit ByokDirectClient(std::shared_ptr<WindowsCredentialStore> credential_store = nullptr,
                            TransportPost transport_post = nullptr, const EndpointTable& endpoint_overrides = {},
                            double timeout_seconds = 15.0);

  const std::shared_ptr<WindowsCredentialStore>& credential_store() const { return credential_store_; }
  const EndpointTable& _endpoints() const { return endpoints_; }
  double timeout_seconds() const { return timeout_seconds_; }

  // ByokSecurityError unless the URL is https on an allowed host (case, port and user
  // information aside); the message names the host, or "yok" when it has none.
  static void _validate_direct_url(const std::string& url);

  ByokTranslationResult translate_direct(const std::string& provider, const std::string& text,
                                         const std::string& source_lang = "en",
                                         const std::string& target_lang = "tr") const;
  ByokSpeechTranslationResult transcribe_and_translate_direct(const std::string& provider, const std::string& wav_bytes,
                                                              const std::string& source_lang = "auto",
                                                              const std::string& target_lang = "tr",
                                                              const std::string& prompt = "") const;

 private:
  std::string require_key(const std::string& provider, const char* stopped) const;

  std::shared_ptr<WindowsCredentialStore> credential_store_;
  TransportPost transport_post_;
  EndpointTable endpoints_;
  double timeout_seconds_;
};

}  // namespace qv::own_keys
