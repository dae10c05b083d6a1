#pragma once
// main_shell's constant tables: language sets, the text filters' phrase and word lists, the
// common callout translations, the program root and the fallback page path. Built once at
// module set-up, read-only afterwards, read by every thread without a lock.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qv::main_shell {

using json = nlohmann::ordered_json;

namespace detail {

extern const std::vector<std::string> DEFAULT_QUICK_TARGET_LANGS;
extern const std::vector<std::string> CLIENT_HALLUCINATION_SUBSTRINGS;
extern const std::unordered_set<std::string> OWN_UI_OCR_PHRASES;
// Phrases that make any line the client's own interface text wherever they occur.
extern const std::vector<std::string> OWN_UI_OCR_SUBSTRINGS;
extern const std::unordered_set<std::string> TR_COMMON_CHAT_HUD_WORDS;
extern const std::unordered_set<std::string> EN_COMMON_CHAT_WORDS;

// The two character tests the already-in-target-language filter uses, as code-point tests:
// one character of Cyrillic, Arabic, Greek, Hiragana/Katakana, CJK ideographs or Hangul syllables;
// one of the six letters "ğĞşŞıİ".
bool NON_LATIN_SCRIPT_RE_search(std::string_view text);
bool TR_EXCLUSIVE_CHARS_RE_search(std::string_view text);
bool is_non_latin_script_char(char32_t cp);

// code -> label from a LANGUAGE_OPTIONS-shaped map (entry name -> {code, native_label, ...}):
// native_label, else the English name of the code, else the entry's own name.
json build_lang_code_to_label(const json& language_options, const json& english_names);

}  // namespace detail

// English callout -> language code -> translation (the eight common callouts).
extern const json COMMON_CALLOUT_TRANSLATIONS;

// Folder that holds libqv_main_shell.so, made absolute; the page and the icon live under it.
const std::string& PROJECT_ROOT();
const std::string& DEFAULT_UI_HTML_PATH();

}  // namespace qv::main_shell
