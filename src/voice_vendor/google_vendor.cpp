/*
 * Sends text to Google's synthesis endpoint as JSON and decodes the base64 audio in the answer.
 * synthesize first has _resolve_google_voice pick a voice and the two parse methods convert rate
 * and pitch, then posts the request. Only a 400 leads to a second post, with the voice name
 * replaced by a gender. Whichever answer came last then passes the status check, the JSON lookup
 * and the decoding, and an empty result at either of the last two steps is an error.
 */
#include "voice_vendor/google_vendor.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "common/clock.h"
#include "common/crypto.h"
#include "common/py_value.h"
#include "common/unicode.h"
#include "voice_vendor/voice_tables.h"

namespace qv::voice_vendor {

namespace {

constexpr const char* kEmptyAudio = "Google Cloud TTS boş ses yanıtı döndürdü.";

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

GoogleCloudVoiceVendor::GoogleCloudVoiceVendor(const std::string& api_key, const std::string& tier,
                                               const std::string& endpoint, TimeoutSeconds timeout_seconds)
    : api_key_(py_strip(api_key)) {
  if (api_key_.empty()) throw std::invalid_argument("Google Cloud TTS için API anahtarı gereklidir.");
  // Reduced to exactly two spellings, since provider_name puts the tier in its result and the
  // voice lookup compares it with "neural2". " Neural2 " is accepted; an unknown tier becomes
  // "wavenet".
  tier_ = py_lower(py_strip(tier.empty() ? std::string("wavenet") : tier)) == "neural2" ? "neural2" : "wavenet";
  endpoint_ = py_strip(endpoint.empty() ? std::string(kDefaultEndpoint) : endpoint);
  timeout_seconds_ = timeout_seconds.resolve();
}

double GoogleCloudVoiceVendor::_parse_speaking_rate(const std::string& rate) {
  const std::optional<std::string> number = RE_RATE_PCT.group1(rate);
  if (!number) return 1.06;
  // A number of -20 gives 0.8; 500 gives 6.0, which is cut to 4.0.
  const double factor = py_round(1.0 + prosody_number(*number) / 100.0, 3);
  return std::clamp(factor, 0.25, 4.0);
}

double GoogleCloudVoiceVendor::_parse_pitch_semitones(const std::string& pitch) {
  const std::optional<std::string> number = RE_PITCH_HZ.group1(pitch);
  if (!number) return 0.0;
  // A number of -300 gives -30.0, which is cut to -20.0.
  const double semitones = py_round(prosody_number(*number) / 10.0, 2);
  return std::clamp(semitones, -20.0, 20.0);
}

GoogleVoice GoogleCloudVoiceVendor::_resolve_google_voice(const std::string& voice) const {
  const std::string raw = py_strip(voice);
  // The markers are case-sensitive because raw is not lowered; "tr-tr-wavenet-b" goes on to the
  // language lookup below. "-Chirp" has no closing dash, so it also matches names that continue
  // after it, such as "-Chirp3-HD-".
  for (const char* marker : {"-Wavenet-", "-Neural2-", "-Standard-", "-Chirp"}) {
    if (raw.find(marker) == std::string::npos) continue;
    // A Google voice name already: used as it stands.
    const std::vector<std::string> parts = py_split(raw, "-");
    const std::string language = parts.size() >= 2 ? parts[0] + "-" + parts[1] : parts[0];
    // "en-US-Neural2-C" gives "en-US" and FEMALE. The gender guessed from the last letter matters
    // only to the retry in synthesize, as the first request sends the name.
    const bool female = ends_with(raw, "-A") || ends_with(raw, "-C") || ends_with(raw, "-D") || ends_with(raw, "-F");
    return {language, raw, female ? "FEMALE" : "MALE"};
  }
  const std::string low = py_lower(raw);
  const bool female = low == "female" || FEMALE_AZURE_VOICES_LOWER.count(low) || low.find("svetlana") != std::string::npos;
  std::string base = "tr";
  // "de-DE-KatjaNeural" gives "de", and a bare "de" stays whole. An empty voice and the words
  // male, female and auto name no language, so they keep "tr".
  if (!low.empty() && low != "male" && low != "female" && low != "auto") base = low.substr(0, low.find('-'));
  // These aliases must be settled before the lookups, which use the resulting code as their key:
  // "nb-NO" is looked up as "no".
  if (base == "nb" || base == "nn") base = "no";
  if (base == "cmn") base = "zh";
  const std::string* locale = GOOGLE_LOCALE_BY_CODE.find(base);
  const GoogleVoicePair* pair = tier_ == "neural2" ? GOOGLE_NEURAL2_VOICES.find(base) : nullptr;
  // A language without a neural2 pair falls back to its wavenet pair, then to the Turkish one, so
  // pair is never null below.
  if (!pair) pair = GOOGLE_WAVENET_VOICES.find(base);
  static const GoogleVoicePair kTurkish{"tr-TR-Wavenet-B", "tr-TR-Wavenet-D"};
  if (!pair) pair = &kTurkish;
  return {locale ? *locale : "tr-TR", female ? pair->female : pair->male, female ? "FEMALE" : "MALE"};
}

TtsSynthesisResult GoogleCloudVoiceVendor::synthesize(const std::string& text, const std::string& voice,
                                                      const std::string& rate, const std::string& pitch) {
  const std::string clean = py_strip(text);
  if (clean.empty()) throw std::invalid_argument("TTS metni boş olamaz.");
  const GoogleVoice chosen = _resolve_google_voice(voice);

  qv::game_tables::HttpPostOptions options;
  options.headers = {{"X-Goog-Api-Key", api_key_}, {"Content-Type", "application/json"}, {"User-Agent", detail::kUserAgent}};
  options.timeout = timeout_seconds_;
  qv::json audio_config = qv::json::object();
  audio_config["audioEncoding"] = "MP3";
  audio_config["speakingRate"] = _parse_speaking_rate(rate);
  const double semitones = _parse_pitch_semitones(pitch);
  // A pitch of zero, which an unreadable pitch also gives, is left out of the request.
  if (semitones != 0.0) audio_config["pitch"] = semitones;
  qv::json body = qv::json::object();
  body["input"] = {{"text", clean}};
  body["voice"] = qv::json::object();
  body["voice"]["languageCode"] = chosen.language_code;
  body["voice"]["name"] = chosen.name;
  body["audioConfig"] = std::move(audio_config);
  options.json_body = body;

  // Started once, so after a retry the total covers both requests.
  const double start = monotonic_now();
  qv::game_tables::HttpPostResponse response = qv::game_tables::http_post(endpoint_, options);
  std::string used_voice = chosen.name;
  if (response.status_code() == 400) {
    // Google did not take the voice name: let it pick one by language and gender.
    response.close();
    // Only the voice object changes; the text and audio settings already in json_body are sent
    // again as they were.
    qv::json retry_voice = qv::json::object();
    retry_voice["languageCode"] = chosen.language_code;
    retry_voice["ssmlGender"] = chosen.ssml_gender;
    (*options.json_body)["voice"] = std::move(retry_voice);
    response = qv::game_tables::http_post(endpoint_, options);
    // No voice name is known after a retry, so the result reports a pair such as "tr-TR:MALE".
    used_voice = chosen.language_code + ":" + chosen.ssml_gender;
  }
  const double total = detail::elapsed_ms(start);
  if (response.status_code() != 200) {
    throw std::runtime_error(detail::status_error_text("Google Cloud TTS", response.status_code()));
  }

  const qv::json data = response.json();
  // Only an object can hold audio; null, false, 0, "" or any other shape has none.
  const qv::json* content = nullptr;
  if (data.is_object()) {
    auto it = data.find("audioContent");
    if (it != data.end()) content = &*it;
  }
  const std::string audio_text = content && py_truthy(*content) ? py_strip(py_text(*content)) : std::string();
  if (audio_text.empty()) throw std::runtime_error(kEmptyAudio);
  std::string audio = base64_decode(audio_text);
  if (audio.empty()) throw std::runtime_error(kEmptyAudio);
  // This request is not streamed, so the total also stands in for the time to the first byte.
  return TtsSynthesisResult(std::move(audio), "mp3", provider_name(), used_voice, total, total);
}

}  // namespace qv::voice_vendor
