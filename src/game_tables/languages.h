#pragma once
// Language tables of the settings module: the codes translation and the interface support, one
// option per language (label, native label, default neural voice), English names, and the
// normaliser that turns what users and settings files hold ("EN-us", "pt_BR", "Türkçe") into a code.
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::game_tables {

inline constexpr std::array<std::string_view, 22> SUPPORTED_TRANSLATION_LANG_CODES = {
    "tr", "en", "de", "fr", "es", "pt", "it", "ru", "pl", "nl", "uk",
    "sv", "no", "da", "fi", "cs", "ro", "ar", "ja", "ko", "zh", "id"};

inline constexpr std::array<std::string_view, 8> SUPPORTED_UI_LANG_CODES = {"tr", "en", "de", "fr",
                                                                           "es", "pt", "ru", "pl"};

// One language entry. An empty text stands for a member the entry does not have.
struct LanguageOption {
  std::string code;
  std::string native_label;
  std::string tts;  // default neural voice, Azure form ("tr-TR-AhmetNeural")
};

// Entry name -> entry, in the table's own order (the order callers walk).
using LanguageOptions = std::vector<std::pair<std::string, LanguageOption>>;

extern const LanguageOptions LANGUAGE_OPTIONS;
// Code -> English name of the language.
extern const std::map<std::string, std::string, std::less<>> LANG_ENGLISH_NAMES;

// The canonical lower-case code of a supported translation language, "auto" for "auto", or
// `default_code` (returned as given) for empty or unknown input. Regional and differently written
// forms give their base language ("en-US", "pt_BR", "eng", "English", "Türkçe"); "nb" and "nn"
// give "no". Never throws.
std::string normalize_lang_code(std::string_view code, std::string_view default_code = "tr");

}  // namespace qv::game_tables
