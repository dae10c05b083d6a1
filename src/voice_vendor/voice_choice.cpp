/*
 * Chooses an Azure voice name from a language code and a gender word. The code is first normalised
 * into a whole form and a base form. "male" and "female" then look up the base in the built-in
 * tables, while other gender words search the language options with both forms. Each path ends in
 * a Turkish default voice, so an unknown language still gets a voice.
 */
#include "voice_vendor/voice_choice.h"

#include <algorithm>

#include "common/unicode.h"
#include "voice_vendor/voice_tables.h"

namespace qv::voice_vendor {

namespace {

constexpr std::string_view kDefaultMale = "tr-TR-AhmetNeural";
constexpr std::string_view kDefaultFemale = "tr-TR-EmelNeural";

// The code as compared ("en-us") and its base language ("en"; "nb" and "nn" read as "no").
struct LangKey {
  std::string raw;
  std::string base;
};

// "pt_BR" gives raw "pt-br" and base "pt"; "nb-NO" gives raw "nb-no" and base "no", the code under
// which the tables list Norwegian.
LangKey lang_key(std::string_view lang_code) {
  LangKey key;
  key.raw = py_lower(py_strip(lang_code.empty() ? std::string_view("tr") : lang_code));
  std::replace(key.raw.begin(), key.raw.end(), '_', '-');
  // Without a hyphen find returns npos, and substr then takes the whole code as the base.
  key.base = key.raw.substr(0, key.raw.find('-'));
  if (key.base == "nn" || key.base == "nb") key.base = "no";
  return key;
}

std::string auto_voice(const LangKey& key, const qv::game_tables::LanguageOptions& options) {
  // The whole code is tried against every entry before the base, so "en-US" beats an earlier "en".
  for (const std::string& candidate : {key.raw, key.base}) {
    for (const auto& [name, option] : options) {
      // An option without a voice is passed over, so a later entry with the same code can still
      // answer.
      if (!option.tts.empty() && py_lower(option.code) == candidate) return option.tts;
    }
  }
  return std::string(kDefaultMale);
}

}  // namespace

std::string resolve_tts_voice_for_lang(std::string_view lang_code, std::string_view gender) {
  return resolve_tts_voice_for_lang(lang_code, gender, qv::game_tables::LANGUAGE_OPTIONS);
}

std::string resolve_tts_voice_for_lang(std::string_view lang_code, std::string_view gender,
                                       const qv::game_tables::LanguageOptions& options) {
  const LangKey key = lang_key(lang_code);
  // Normalised like the code, so " Female " matches; a word that is neither gender falls through
  // to the automatic choice.
  const std::string wanted = py_lower(py_strip(gender.empty() ? std::string_view("auto") : gender));
  if (wanted == "female") {
    // The region plays no part here: "en-GB" yields "en-US-AvaMultilingualNeural", and "el", which
    // has no entry, yields the default.
    const std::string* voice = FEMALE_AZURE_VOICES_BY_CODE.find(key.base);
    return voice ? *voice : std::string(kDefaultFemale);
  }
  if (wanted == "male") {
    const std::string* voice = MALE_AZURE_VOICES_BY_CODE.find(key.base);
    return voice ? *voice : std::string(kDefaultMale);
  }
  return auto_voice(key, options);
}

std::string resolve_auto_tts_voice(std::string_view lang_code) {
  return resolve_auto_tts_voice(lang_code, qv::game_tables::LANGUAGE_OPTIONS);
}

std::string resolve_auto_tts_voice(std::string_view lang_code, const qv::game_tables::LanguageOptions& options) {
  return auto_voice(lang_key(lang_code), options);
}

}  // namespace qv::voice_vendor
