// The two request operations of the direct route: one chat completion for a text line, a
// transcription and then a chat completion for an utterance. Nothing is caught here.
#include "common/json_text.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "own_keys/direct_client.h"

namespace qv::own_keys {

namespace {

using qv::http::json;

constexpr size_t kPromptMaxCodePoints = 400;
// Stands in for a language code when the source is unknown: transcribe_and_translate_direct passes
// it on and system_prompt recognises it, so both must use this constant.
constexpr const char* kSpokenLanguage = "the spoken language";

// A provider value that is not text, in its compact JSON spelling; null is empty.
std::string as_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return std::string();
  return qv::json_text(v);
}

// The source counts as automatic for "auto" in any case or spacing and for forms such as
// "auto-detect", whose base is "auto". The spoken-language phrase needs its own comparison, since
// normalising it does not give "auto". An empty source is not automatic: _format_llm_lang turns it
// into "en".
std::string system_prompt(const std::string& source_lang, const std::string& target_lang) {
  const bool automatic =
      source_lang == "auto" || source_lang == kSpokenLanguage || _normalize_whisper_lang(source_lang) == "auto";
  const std::string t = _format_llm_lang(target_lang);
  if (automatic) {
    return "Detect the spoken language of this tactical game voice comm and translate it into " + t +
           ". If the input is already in " + t + ", return it cleanly in " + t +
           " without extra commentary. Preserve gaming callouts and natural tone. Output only the translated sentence.";
  }
  return "Translate tactical game voice comms from " + _format_llm_lang(source_lang) + " to " + t +
         ". Preserve gaming callouts and natural tone. Output only the translated sentence.";
}

}  // namespace

// `stopped` names the operation in the error text, so the user learns which one was halted.
std::string ByokDirectClient::require_key(const std::string& provider, const char* stopped) const {
  auto key = credential_store_->load_api_key(provider);
  if (!key || key->empty()) {
    throw ByokKeyMissingError("'" + provider + "' için Windows Credential Manager'da BYOK API anahtarı bulunamadı; " +
                              stopped + " durduruldu.");
  }
  // Returning *key alone would copy the string, since it is not the name of a local variable; the
  // move avoids a second copy of the key.
  return std::move(*key);
}

// An unknown provider, a missing key and a refused URL are reported in that order, and before the
// text is looked at, so even a blank line throws when no key is stored.
ByokTranslationResult ByokDirectClient::translate_direct(const std::string& provider, const std::string& text,
                                                         const std::string& source_lang,
                                                         const std::string& target_lang) const {
  const std::string p = normalize_provider(provider);
  const auto endpoint = endpoints_.find(p);
  if (endpoint == endpoints_.end()) throw std::invalid_argument("Desteklenmeyen BYOK sağlayıcısı: " + provider);
  const std::string key = require_key(p, "çeviri");
  const std::string url = detail::checked_direct_url(endpoint->second.url);

  const std::string input = qv::py_strip(text);
  // Blank text is answered without a request.
  if (input.empty()) return ByokTranslationResult{p, "", true};

  json body = json::object();
  body["model"] = endpoint->second.model;
  body["temperature"] = 0.1;
  body["messages"] = json::array({json{{"role", "system"}, {"content", system_prompt(source_lang, target_lang)}},
                                  json{{"role", "user"}, {"content", input}}});
  qv::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  req.json_body = std::move(body);
  req.timeout_s = timeout_seconds_;
  const qv::http::Response resp = transport_post_(req);
  // Only 200 is accepted; other success codes such as 204 throw as well. The message carries the
  // status but not the provider's answer.
  if (resp.status_code != 200) {
    throw std::runtime_error("BYOK sağlayıcı HTTP " + std::to_string(resp.status_code) + " döndürdü.");
  }
  const json data = resp.json();
  // Each at() throws when its step is missing, for example on an empty "choices" array, so a
  // malformed answer never passes as an empty translation. The reference points into data, which
  // must outlive it.
  const json& content = data.at("choices").at(0).at("message").at("content");
  return ByokTranslationResult{p, qv::py_strip(as_text(content)), true};
}

ByokSpeechTranslationResult ByokDirectClient::transcribe_and_translate_direct(const std::string& provider,
                                                                              const std::string& wav_bytes,
                                                                              const std::string& source_lang,
                                                                              const std::string& target_lang,
                                                                              const std::string& prompt) const {
  const std::string p = normalize_provider(provider);
  // The transcription address comes from the fixed table, so constructor overrides do not reach
  // it; they affect only the translation step at the end.
  const auto endpoint = STT_ENDPOINTS.find(p);
  if (endpoint == STT_ENDPOINTS.end()) throw std::invalid_argument("Desteklenmeyen BYOK ses sağlayıcısı: " + provider);
  const std::string key = require_key(p, "ses çevirisi");
  const std::string url = detail::checked_direct_url(endpoint->second.url);
  if (wav_bytes.empty()) return ByokSpeechTranslationResult{p, "", "", true};

  const std::string language = _normalize_whisper_lang(source_lang);
  qv::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + key}};
  req.multipart.push_back({"model", endpoint->second.model});
  // For an empty or "auto" source the field is left out rather than sent as "auto", which is not a
  // language code. "en-US" is sent as "en".
  if (!language.empty() && language != "auto") req.multipart.push_back({"language", language});
  if (const std::string hint = qv::py_strip(prompt); !hint.empty()) {
    req.multipart.push_back({"prompt", qv::utf8_take_first(hint, kPromptMaxCodePoints)});
  }
  req.multipart.push_back({"file", wav_bytes, "speech.wav", "audio/wav"});
  req.timeout_s = timeout_seconds_;
  const qv::http::Response resp = transport_post_(req);
  if (resp.status_code != 200) {
    throw std::runtime_error("BYOK ses çözümü HTTP " + std::to_string(resp.status_code) + " döndürdü.");
  }
  json data = resp.json();
  // An empty answer such as null becomes an empty object, which leads to an empty transcript below
  // instead of an error.
  if (!qv::py_truthy(data)) data = json::object();
  // A non-object answer fails here, as reading a member of it must.
  const json text_value = data.is_object() ? (data.contains("text") ? data["text"] : json()) : data.at("text");
  const std::string transcript = qv::py_truthy(text_value) ? qv::py_strip(as_text(text_value)) : std::string();
  // With nothing transcribed there is nothing to translate, so the second request is not made.
  if (transcript.empty()) return ByokSpeechTranslationResult{p, "", "", true};

  const std::string source = (!language.empty() && language != "auto") ? language : std::string(kSpokenLanguage);
  // This runs the whole text route again, with its own key read and URL check. If the key was
  // removed after the transcription, or the chat request fails, the exception passes through and
  // the transcript is not returned.
  const ByokTranslationResult translated = translate_direct(p, transcript, source, target_lang);
  return ByokSpeechTranslationResult{p, transcript, translated.translated_text, true};
}

}  // namespace qv::own_keys
