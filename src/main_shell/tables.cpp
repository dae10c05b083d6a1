/*
 * Holds the fixed word lists and callout translations, small tests on UTF-8 text, the builder of
 * the language label map, and the paths of the program's folder and page. The lists and the JSON
 * table are globals built during static initialisation, so static initialisers in other source
 * files must not read them. The two paths are worked out on their first call and then kept.
 */
#include "main_shell/tables.h"

#include <dlfcn.h>

#include <filesystem>

#include "common/utf8.h"

namespace qv::main_shell {
namespace detail {

const std::vector<std::string> DEFAULT_QUICK_TARGET_LANGS = {"en", "de", "ru", "fr", "es", "tr"};

// The two entries naming a person and a web domain are left out: they would silence real speech.
const std::vector<std::string> CLIENT_HALLUCINATION_SUBSTRINGS = {
    "undertexter av", "undertekster av", "teksting av", "textning av", "subtitles by", "subtitled by",
    "sous titres", "untertitel der", "untertitel von", "sottotitoli creati", "субтитры сделал",
    "редактор субтитров", "продолжение следует", "thanks for watching", "thank you for watching",
    "izlediğiniz için teşekkür", "abone olmayı unutma", "takk for at", "takk for ating", "takk for meg",
    "tack för att", "tack for att", "tak for at", "husk å abonnere", "가자", "감사합니다", "고맙습니다",
    "ありがとうございます", "ありがとう", "谢谢", "感谢观看",
};

// A set finds only whole, equal strings, so a phrase in another case or with a word added is not
// found here. That is why "hızlı callout" and "hizli callout" both have an entry.
const std::unordered_set<std::string> OWN_UI_OCR_PHRASES = {
    "qv parlivo", "ücretsiz jargon", "ucretsiz jargon", "kendi anahtarın", "kendi anahtarin",
    "hızlı callout", "hizli callout", "bulut ai", "bulut al",
};

// Meant for a search inside longer text, which has to try each entry in turn; hence a vector and
// not a set.
const std::vector<std::string> OWN_UI_OCR_SUBSTRINGS = {"qv parlivo", "ucretsiz jargon", "ücretsiz jargon"};

// Single lower-case words, many of them both with Turkish letters and in plain ASCII ("kapı",
// "kapi"). Some, such as "can" and "at", are English words too, so one hit alone does not settle
// the language.
const std::unordered_set<std::string> TR_COMMON_CHAT_HUD_WORDS = {
    "abi", "arasi", "arası", "arkanda", "asagida", "at", "aşağıda", "bak", "balkon", "banyo", "bekle", "bende",
    "beyler", "bile", "bizde", "bodrum", "bomba", "bos", "boş", "burada", "burda", "can", "cik", "degil", "depo",
    "değil", "dikkat", "dolu", "dur", "evet", "eyvallah", "garaj", "gel", "geliyor", "gir", "git", "hayir",
    "hayır", "helal", "hocam", "kaldi", "kaldı", "kanka", "kapi", "kapı", "kardes", "kardeş", "kim", "koridor",
    "lutfen", "lütfen", "merdiven", "merhaba", "mutfak", "nasil", "nasıl", "neden", "nerdesin", "neredesin",
    "ofis", "oldum", "olmaz", "orada", "oyna", "pencere", "sagda", "sagol", "salonu", "sağda", "sağol", "selam",
    "sende", "solda", "surada", "tamam", "tavan", "tehlike", "tek", "tuzak", "var", "vurdum", "yapma",
    "yatakhane", "yatakhaneana", "yine", "yok", "yukarda", "yukarıda", "çık", "öldüm", "şurada",
};

// "don't" is stored with the straight apostrophe; the typographic one would not match, and neither
// would a word split at the apostrophe.
const std::unordered_set<std::string> EN_COMMON_CHAT_WORDS = {
    "above", "are", "ban", "behind", "below", "bro", "careful", "clutch", "come", "dead", "defuse", "don't",
    "dont", "door", "down", "drop", "floor", "go", "good", "guy", "guys", "hatch", "heal", "help", "here", "hold",
    "hp", "is", "left", "low", "man", "mute", "nice", "no", "one", "peek", "pick", "plant", "please", "pls",
    "push", "reload", "report", "revive", "right", "rush", "site", "stairs", "stop", "swing", "the", "there",
    "up", "wait", "wall", "watch", "what", "where", "who", "why", "window", "yes", "you", "your",
};

// The ranges are Cyrillic, Arabic, Greek, the two Japanese kana blocks, the main block of Chinese
// characters, and Korean syllables. Everything else answers false, which includes accented Latin
// such as U+00E9 but also scripts not listed, such as Hebrew or Thai.
bool is_non_latin_script_char(char32_t cp) {
  return (cp >= 0x0400 && cp <= 0x04FF) || (cp >= 0x0600 && cp <= 0x06FF) || (cp >= 0x0370 && cp <= 0x03FF) ||
         (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF);
}

bool NON_LATIN_SCRIPT_RE_search(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    // utf8_next() moves `pos` on itself, so the loop has no step of its own. One matching
    // character is enough, and an empty text answers false.
    if (is_non_latin_script_char(qv::utf8_next(text, pos))) return true;
  }
  return false;
}

// Looks for letters that set Turkish apart from the larger western European languages. The letters
// ç, ö and ü are left out because French or German use them: "çok" answers false, "dağ" true.
// Upper and lower case are both listed, as nothing folds the case here.
bool TR_EXCLUSIVE_CHARS_RE_search(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    switch (qv::utf8_next(text, pos)) {
      case U'ğ':
      case U'Ğ':
      case U'ş':
      case U'Ş':
      case U'ı':
      case U'İ':
        return true;
      default:
        break;
    }
  }
  return false;
}

namespace {

std::string as_text(const json& v) {
  // dump() would put quotes around a string, so strings are taken out directly. Null becomes empty
  // and so counts as missing for the caller; a number such as 5 becomes "5".
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

}  // namespace

// Maps each language code to a label, taking the first that is not empty: the native label, the
// English name, then the entry's own key. With "Deutsch": {"code": "de", "native_label": ""} and
// the English name "German", the result is "de": "German"; without that name it is "de":
// "Deutsch". Input that is not an object gives an empty object, not null.
json build_lang_code_to_label(const json& language_options, const json& english_names) {
  json out = json::object();
  if (!language_options.is_object()) return out;
  for (const auto& [entry_name, entry] : language_options.items()) {
    // Entries without a code are skipped, since there would be no key to file them under.
    if (!entry.is_object() || !entry.contains("code")) continue;
    const std::string code = as_text(entry["code"]);
    if (code.empty()) continue;
    std::string label = entry.contains("native_label") ? as_text(entry["native_label"]) : "";
    if (label.empty() && english_names.is_object() && english_names.contains(code)) {
      label = as_text(english_names[code]);
    }
    if (label.empty()) label = entry_name;
    // When two entries share a code, the one visited later replaces the earlier label.
    out[code] = label;
  }
  return out;
}

}  // namespace detail

// The keys are the full English sentences, so a lookup must match their punctuation and case
// exactly. Each entry has the same seven languages, and English is only the key. The text is
// parsed while the program loads: a syntax slip in an edit still compiles, but then throws before
// main() begins.
const json COMMON_CALLOUT_TRANSLATIONS = json::parse(R"({
  "Behind you! Watch your back!": {"tr": "Arkanda! Arkanı kolla!", "de": "Hinter dir! Pass auf!", "fr": "Derrière toi ! Fais gaffe !", "es": "¡Detrás de ti! ¡Cuida tu espalda!", "pt": "Atrás de você! Olha as costas!", "ru": "Сзади! Смотри спину!", "pl": "Za tobą! Uważaj na plecy!"},
  "He is one shot, 1 HP!": {"tr": "Canı 1! Tek vuruşluk!", "de": "Er ist One-Shot, 1 HP!", "fr": "Il est one-shot, 1 HP !", "es": "¡Está a un tiro, 1 de vida!", "pt": "Ele tá miado, 1 de vida!", "ru": "Он ваншот, 1 ХП!", "pl": "Ma 1 HP, na jednego strzała!"},
  "I am planting the defuser, cover me!": {"tr": "Defuser kuruyorum, beni koru!", "de": "Ich lege den Entschärfer, deck mich!", "fr": "Je pose le désamorceur, couvre-moi !", "es": "¡Estoy plantando el sedax, cúbreme!", "pt": "Tô plantando o desarmador, me cobre!", "ru": "Ставлю дефьюз, прикрой!", "pl": "Podkładam rozbrajacz, osłaniaj mnie!"},
  "Don't peek! Hold your angle!": {"tr": "Pikleme! Açını tut!", "de": "Nicht peeken! Halt den Winkel!", "fr": "Ne peek pas ! Tiens ta ligne !", "es": "¡No hagas peek! ¡Aguanta el ángulo!", "pt": "Não dá peek! Segura o ângulo!", "ru": "Не пикай! Держи угол!", "pl": "Nie wychylaj! Trzymaj kąt!"},
  "Breach this wall please!": {"tr": "Bu duvarı açın lütfen!", "de": "Spreng bitte diese Wand auf!", "fr": "Ouvre ce mur s'il te plaît !", "es": "¡Abre esta pared por favor!", "pt": "Abre essa parede por favor!", "ru": "Пробей эту стену, пожалуйста!", "pl": "Otwórz tę ścianę proszę!"},
  "Check cameras and ping please!": {"tr": "Kameralara bakıp ping atın!", "de": "Checkt die Kameras und pingt bitte!", "fr": "Regardez les caméras et pingez s'il vous plaît !", "es": "¡Miren las cámaras y marquen por favor!", "pt": "Olhem as câmeras e pinga por favor!", "ru": "Чекните камеры и дайте пинг!", "pl": "Sprawdźcie kamery i zapingujcie!"},
  "They are rushing site! Watch out!": {"tr": "Site'a rushluyorlar, dikkat!", "de": "Sie rushen auf den Spot, Achtung!", "fr": "Ils rushent le site, attention !", "es": "¡Están rusheando el sitio, cuidado!", "pt": "Estão rushando o bomb, cuidado!", "ru": "Они рашат плент, осторожно!", "pl": "Rushują bombsite, uwaga!"},
  "Nice try bro, well played!": {"tr": "Güzel deneme kanka, eline sağlık!", "de": "Guter Versuch Bro, stark gespielt!", "fr": "Bien tenté frérot, bien joué !", "es": "¡Buen intento bro, bien jugado!", "pt": "Boa tentativa mano, jogou bem!", "ru": "Хорошая попытка, бро, хорошо сыграно!", "pl": "Dobra próba stary, dobrze zagrane!"}
})");

// Asks the loader which binary holds this very function and answers that binary's folder, so
// "/opt/app/client" gives "/opt/app" wherever the program was started from.
const std::string& PROJECT_ROOT() {
  static const std::string root = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PROJECT_ROOT), &info) && info.dli_fname) {
      // A relative name is completed with the working folder at the first call; the stored result
      // does not follow a later change of folder.
      return std::filesystem::absolute(std::filesystem::path(info.dli_fname)).parent_path().string();
    }
    // When the loader gives no name, the working folder of that moment stands in.
    return std::filesystem::current_path().string();
  }();
  return root;
}

// Only joins the path; whether the page exists is not checked here.
const std::string& DEFAULT_UI_HTML_PATH() {
  static const std::string path = (std::filesystem::path(PROJECT_ROOT()) / "ui" / "desktop_ui.html").string();
  return path;
}

}  // namespace qv::main_shell
