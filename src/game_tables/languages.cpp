/*
 * Holds the language tables and turns loosely written language input into a code.
 * normalize_lang_code trims and folds the text, then asks lookup twice at most: with the whole
 * form, then with the part before the first separator. lookup tries the supported codes, the
 * aliases and the English names in that order. Only ASCII letters change case here; other
 * characters are compared byte for byte.
 */
#include "game_tables/languages.h"

#include <algorithm>

namespace qv::game_tables {

// Each row is the entry name, then code, native label and voice. The voice's locale need not begin
// with the code: Norwegian has "no" but an "nb-NO" voice, so neither can be derived from the
// other.
const LanguageOptions LANGUAGE_OPTIONS = {
    {"Turkish", {"tr", "Türkçe", "tr-TR-AhmetNeural"}},
    {"English", {"en", "English", "en-US-AndrewMultilingualNeural"}},
    {"German", {"de", "Deutsch", "de-DE-ChristophNeural"}},
    {"French", {"fr", "Français", "fr-FR-RemyMultilingualNeural"}},
    {"Spanish", {"es", "Español", "es-ES-AlvaroNeural"}},
    {"Portuguese", {"pt", "Português", "pt-BR-AntonioNeural"}},
    {"Italian", {"it", "Italiano", "it-IT-GiuseppeMultilingualNeural"}},
    {"Russian", {"ru", "Русский", "ru-RU-DmitryNeural"}},
    {"Polish", {"pl", "Polski", "pl-PL-MarekNeural"}},
    {"Dutch", {"nl", "Nederlands", "nl-NL-MaartenNeural"}},
    {"Ukrainian", {"uk", "Українська", "uk-UA-OstapNeural"}},
    {"Swedish", {"sv", "Svenska", "sv-SE-MattiasNeural"}},
    {"Norwegian", {"no", "Norsk", "nb-NO-FinnNeural"}},
    {"Danish", {"da", "Dansk", "da-DK-JeppeNeural"}},
    {"Finnish", {"fi", "Suomi", "fi-FI-HarriNeural"}},
    {"Czech", {"cs", "Čeština", "cs-CZ-AntoninNeural"}},
    {"Romanian", {"ro", "Română", "ro-RO-EmilNeural"}},
    {"Arabic", {"ar", "العربية", "ar-SA-HamedNeural"}},
    {"Japanese", {"ja", "日本語", "ja-JP-KeitaNeural"}},
    {"Korean", {"ko", "한국어", "ko-KR-InJoonNeural"}},
    {"Chinese", {"zh", "中文", "zh-CN-YunxiNeural"}},
    {"Indonesian", {"id", "Bahasa Indonesia", "id-ID-ArdiNeural"}},
};

// lookup also searches these names and returns the key it finds without checking it again, so each
// key must be a supported code as well.
const std::map<std::string, std::string, std::less<>> LANG_ENGLISH_NAMES = {
    {"tr", "Turkish"},  {"en", "English"},   {"de", "German"},    {"fr", "French"},
    {"es", "Spanish"},  {"pt", "Portuguese"}, {"it", "Italian"},  {"ru", "Russian"},
    {"pl", "Polish"},   {"nl", "Dutch"},     {"uk", "Ukrainian"}, {"sv", "Swedish"},
    {"no", "Norwegian"}, {"da", "Danish"},   {"fi", "Finnish"},   {"cs", "Czech"},
    {"ro", "Romanian"}, {"ar", "Arabic"},    {"ja", "Japanese"},  {"ko", "Korean"},
    {"zh", "Chinese"},  {"id", "Indonesian"},
};

namespace {

// Other spellings of a language: ISO 639-2/3 codes, old or sibling codes, and names (English and
// native, as lower-cased ASCII or as commonly typed).
const std::map<std::string, std::string, std::less<>> kAliases = {
    {"nb", "no"}, {"nn", "no"}, {"nob", "no"}, {"nno", "no"}, {"nor", "no"}, {"norsk", "no"},
    {"bokmal", "no"}, {"bokmål", "no"}, {"nynorsk", "no"},
    {"tur", "tr"}, {"türkçe", "tr"}, {"turkce", "tr"},
    {"eng", "en"},
    {"deu", "de"}, {"ger", "de"}, {"deutsch", "de"},
    {"fra", "fr"}, {"fre", "fr"}, {"français", "fr"}, {"francais", "fr"},
    {"spa", "es"}, {"español", "es"}, {"espanol", "es"}, {"castellano", "es"},
    {"por", "pt"}, {"português", "pt"}, {"portugues", "pt"},
    {"ita", "it"}, {"italiano", "it"},
    {"rus", "ru"}, {"русский", "ru"},
    {"pol", "pl"}, {"polski", "pl"},
    {"nld", "nl"}, {"dut", "nl"}, {"nederlands", "nl"}, {"flemish", "nl"},
    {"ukr", "uk"}, {"ua", "uk"}, {"українська", "uk"},
    {"swe", "sv"}, {"svenska", "sv"},
    {"dan", "da"}, {"dansk", "da"},
    {"fin", "fi"}, {"suomi", "fi"},
    {"ces", "cs"}, {"cze", "cs"}, {"cz", "cs"}, {"čeština", "cs"}, {"cestina", "cs"},
    {"ron", "ro"}, {"rum", "ro"}, {"mo", "ro"}, {"română", "ro"}, {"romana", "ro"},
    {"ara", "ar"}, {"العربية", "ar"},
    {"jpn", "ja"}, {"jp", "ja"}, {"日本語", "ja"},
    {"kor", "ko"}, {"kr", "ko"}, {"한국어", "ko"},
    {"zho", "zh"}, {"chi", "zh"}, {"cmn", "zh"}, {"中文", "zh"}, {"mandarin", "zh"},
    {"ind", "id"}, {"in", "id"}, {"bahasa indonesia", "id"}, {"bahasa", "id"},
};

// Exact comparison: the caller must have lower-cased the code, since "EN" is not in the list.
bool is_supported(std::string_view code) {
  return std::find(SUPPORTED_TRANSLATION_LANG_CODES.begin(), SUPPORTED_TRANSLATION_LANG_CODES.end(),
                   code) != SUPPORTED_TRANSLATION_LANG_CODES.end();
}

// The range from tab to carriage return also covers line feed, vertical tab and form feed. Unlike
// isspace, this depends on no locale and accepts the negative char values that UTF-8 bytes can
// have.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A known code for one lower-cased form, or "".
std::string lookup(std::string_view form) {
  if (is_supported(form)) return std::string(form);
  // The alias's target is returned as it stands, so each one must be a supported code.
  if (auto it = kAliases.find(form); it != kAliases.end()) return it->second;
  for (const auto& [code, name] : LANG_ENGLISH_NAMES) {
    // The size test must come first: std::equal takes its length from the name and would read past
    // the end of a shorter form. Only the name is lower-cased, because the form already is.
    if (name.size() == form.size() &&
        std::equal(name.begin(), name.end(), form.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a + 32) : a) == b; })) {
      return code;
    }
  }
  return {};
}

}  // namespace

std::string normalize_lang_code(std::string_view code, std::string_view default_code) {
  // Settings files and pages hand over anything: ASCII white space and case do not matter, and
  // "_" stands for "-" as in "pt_BR".
  size_t b = 0, e = code.size();
  while (b < e && is_ascii_space(code[b])) ++b;
  while (e > b && is_ascii_space(code[e - 1])) --e;
  std::string s(code.substr(b, e - b));
  // Bytes of multi-byte UTF-8 characters lie outside A to Z, so they pass unchanged: "Türkçe"
  // becomes "türkçe", which is an alias key.
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c == '_') c = '-';
  }
  if (s.empty()) return std::string(default_code);
  // Answered before the lookup, because "auto" is in none of the tables and would otherwise end as
  // the default.
  if (s == "auto") return s;
  // The whole form goes first so that a key with a blank in it, such as "bahasa indonesia", can
  // match as written.
  if (std::string hit = lookup(s); !hit.empty()) return hit;
  // Regional or script forms ("en-us", "zh-hant-tw", "english (us)"): the part before the first
  // "-", " " or "(" decides.
  size_t cut = s.find_first_of("- (");
  // "pt_BR" has become "pt-br" by now; the cut is at 2 and "pt" is looked up. A cut at 0, as in
  // "-en", leaves nothing before the separator, so the default is returned.
  if (cut != std::string::npos && cut > 0) {
    std::string base = s.substr(0, cut);
    if (std::string hit = lookup(base); !hit.empty()) return hit;
  }
  return std::string(default_code);
}

}  // namespace qv::game_tables
