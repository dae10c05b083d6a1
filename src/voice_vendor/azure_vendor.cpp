/*
 * Builds an SSML document from the caller's text, voice, rate and pitch and posts it to one fixed
 * endpoint for MP3 audio. The constructor trims the settings and settles the endpoint once, so
 * synthesize has no address logic of its own. Each call runs from synthesize through build_ssml,
 * which takes the language tag from _infer_xml_lang, to post_streamed_audio. Caller text reaches
 * the document through xml_escape, which keeps it from breaking the markup.
 */
#include "voice_vendor/azure_vendor.h"

#include <stdexcept>
#include <string_view>

#include "common/py_value.h"
#include "common/unicode.h"

namespace qv::voice_vendor {

namespace {

constexpr const char* kDefaultVoice = "en-US-AndrewMultilingualNeural";
constexpr const char* kDefaultFormat = "audio-24khz-96kbitrate-mono-mp3";

// Returns a reference to one of its arguments. The fallbacks passed below are temporaries, so the
// result has to be used up within the same full expression, as the py_strip calls do.
const std::string& or_default(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

// XML's predefined entities: "&", ">", "<" in element content; also "'" and '"' in attributes.
std::string xml_escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersand of an entity just written is not escaped a second
  // time. Bytes above ASCII fall to the default branch and multi-byte UTF-8 text stays whole.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += attribute ? "&apos;" : "'"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

AzureSpeechVoiceVendor::AzureSpeechVoiceVendor(const std::string& subscription_key, const std::string& region,
                                               const std::string& endpoint_override, const std::string& output_format,
                                               TimeoutSeconds timeout_seconds)
    : subscription_key_(py_strip(subscription_key)),
      region_(py_strip(region)),
      output_format_(py_strip(or_default(output_format, kDefaultFormat))),
      timeout_seconds_(timeout_seconds.resolve()) {
  // Tests the trimmed key, so one made of white space alone is refused as well.
  if (subscription_key_.empty()) throw std::invalid_argument("Azure Speech için AZURE_SPEECH_KEY gereklidir.");
  const std::string override_url = py_strip(endpoint_override);
  // An override returns before the region check, so region_ may be empty in a working object.
  if (!override_url.empty()) {
    endpoint_ = override_url;
    return;
  }
  if (region_.empty()) throw std::invalid_argument("Azure Speech için AZURE_SPEECH_REGION gereklidir.");
  endpoint_ = "https://" + region_ + ".tts.speech.microsoft.com/cognitiveservices/v1";
}

std::string AzureSpeechVoiceVendor::_infer_xml_lang(const std::string& voice) {
  // "en-US-AndrewMultilingualNeural" gives "en" and "US", hence "en-US". A name without a dash, or
  // with an empty first or second piece, takes the fallback.
  const std::vector<std::string> parts = py_split(voice.empty() ? std::string(kDefaultVoice) : voice, "-");
  if (parts.size() >= 2 && !parts[0].empty() && !parts[1].empty()) return parts[0] + "-" + parts[1];
  return "en-US";
}

std::string AzureSpeechVoiceVendor::build_ssml(const std::string& text, const std::string& voice,
                                               const std::string& rate, const std::string& pitch) const {
  // The tag comes from the caller's voice name, so it is escaped like every other attribute;
  // real tags ("tr-TR") have nothing to escape.
  const std::string tag = xml_escape(_infer_xml_lang(voice), true);
  const std::string name = xml_escape(py_strip(or_default(voice, kDefaultVoice)), true);
  // These neutral fallbacks apply when the caller passes an empty string; leaving the argument out
  // of synthesize gives "+6%" instead.
  const std::string rate_attr = xml_escape(py_strip(or_default(rate, "0%")), true);
  const std::string pitch_attr = xml_escape(py_strip(or_default(pitch, "0Hz")), true);
  const std::string body = xml_escape(py_strip(text), false);
  return "<speak version='1.0' xml:lang='" + tag + "'><voice name='" + name + "'><prosody rate='" + rate_attr +
         "' pitch='" + pitch_attr + "'>" + body + "</prosody></voice></speak>";
}

TtsSynthesisResult AzureSpeechVoiceVendor::synthesize(const std::string& text, const std::string& voice,
                                                      const std::string& rate, const std::string& pitch) {
  const std::string clean = py_strip(text);
  // Blank text is refused before any request goes out.
  if (clean.empty()) throw std::invalid_argument("TTS metni boş olamaz.");
  qv::game_tables::HttpPostOptions options;
  options.data = build_ssml(clean, voice, rate, pitch);
  options.headers = {{"Ocp-Apim-Subscription-Key", subscription_key_},
                     {"Content-Type", "application/ssml+xml"},
                     {"X-Microsoft-OutputFormat", output_format_},
                     {"User-Agent", detail::kUserAgent}};
  options.stream = true;
  options.timeout = timeout_seconds_;
  detail::StreamedAudio got =
      detail::post_streamed_audio(endpoint_, options, "Azure Speech TTS", "Azure Speech boş ses yanıtı döndürdü.");
  // Reports the voice argument as the caller gave it, not the trimmed and escaped name from the
  // document.
  return TtsSynthesisResult(std::move(got.audio), "mp3", provider_name(), voice, got.ttfb_ms, got.total_ms);
}

}  // namespace qv::voice_vendor
