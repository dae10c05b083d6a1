/*
 * Posts text to the OpenAI speech endpoint as JSON and returns the MP3 audio with its timings. The
 * constructor settles key, model, default voice and endpoint; synthesize then needs only
 * _map_voice to turn the caller's voice into one the request can carry.
 */
#include "voice_vendor/openai_vendor.h"

#include <stdexcept>

#include "common/unicode.h"
#include "voice_vendor/voice_tables.h"

namespace qv::voice_vendor {

OpenAiVoiceVendor::OpenAiVoiceVendor(const std::string& api_key, const std::string& model,
                                     const std::string& default_voice, const std::string& endpoint,
                                     TimeoutSeconds timeout_seconds)
    : api_key_(py_strip(api_key)) {
  if (api_key_.empty()) throw std::invalid_argument("OpenAI TTS için API anahtarı gereklidir.");
  model_ = py_strip(model.empty() ? std::string("tts-1") : model);
  const std::string candidate = py_lower(py_strip(default_voice.empty() ? std::string("onyx") : default_voice));
  // Checked here because _map_voice returns default_voice_ without looking it up again; an
  // unlisted name becomes "onyx".
  default_voice_ = OPENAI_TTS_VOICES.count(candidate) ? candidate : "onyx";
  endpoint_ = py_strip(endpoint.empty() ? std::string(kDefaultEndpoint) : endpoint);
  timeout_seconds_ = timeout_seconds.resolve();
}

std::string OpenAiVoiceVendor::_map_voice(const std::string& voice) const {
  const std::string candidate = py_lower(py_strip(voice));
  // Listed names win before the gender tests, and the match ignores case and outer white space.
  // The result is the lowered form.
  if (OPENAI_TTS_VOICES.count(candidate)) return candidate;
  if (candidate == "female" || FEMALE_AZURE_VOICES_LOWER.count(candidate) ||
      candidate.find("svetlana") != std::string::npos) {
    return "nova";
  }
  return default_voice_;
}

TtsSynthesisResult OpenAiVoiceVendor::synthesize(const std::string& text, const std::string& voice,
                                                 const std::string& /*rate*/, const std::string& /*pitch*/) {
  const std::string clean = py_strip(text);
  // Blank text is refused before a request is built.
  if (clean.empty()) throw std::invalid_argument("TTS metni boş olamaz.");
  const std::string mapped = _map_voice(voice);
  qv::game_tables::HttpPostOptions options;
  options.headers = {{"Authorization", "Bearer " + api_key_},
                     {"Content-Type", "application/json"},
                     {"User-Agent", detail::kUserAgent}};
  qv::json body = qv::json::object();
  body["model"] = model_;
  body["input"] = clean;
  body["voice"] = mapped;
  body["response_format"] = "mp3";
  body["speed"] = 1.14;
  options.json_body = std::move(body);
  options.stream = true;
  options.timeout = timeout_seconds_;
  detail::StreamedAudio got =
      detail::post_streamed_audio(endpoint_, options, "OpenAI TTS", "OpenAI TTS boş ses yanıtı döndürdü.");
  // Reports the mapped voice, so a caller who asked for "female" sees "nova" in the result unless
  // the voice table lists that word itself.
  return TtsSynthesisResult(std::move(got.audio), "mp3", provider_name(), mapped, got.ttfb_ms, got.total_ms);
}

}  // namespace qv::voice_vendor
