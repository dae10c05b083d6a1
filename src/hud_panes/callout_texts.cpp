// The callout menu's texts: the per-language table, the header, hint and placement, and the
// caption of a callout button. Lengths count code points; case and white space are Unicode's.
#include <cstdlib>

#include "common/unicode.h"
#include "common/utf8.h"
#include "hud_panes/callout_menu.h"

namespace qv::hud_panes {

// Turns raw setting strings and callout data into the finished texts of the menu. The interface
// language picks a record of this table, the target code fills the header and the hint, and each
// caption works out the interface language again from the raw setting. No function keeps state, so
// they can be called in any order. The order of the records matters: the lookup falls back by
// position to the second one, so English must stay there.
const std::array<std::pair<const char*, CalloutUiTexts>, 8> CALLOUT_UI_I18N = {{
    {"tr",
     {"HIZLI TAKTİKSEL SES & CHAT MENÜSÜ", "✖ Kapat (ESC)",
      "💡 1–8 Tuşları (Alt-Tab olmadan) veya Sol Tık — ESC / F7 Kapat [{tgt}]"}},
    {"en",
     {"QUICK TACTICAL VOICE & CHAT MENU", "✖ Close (ESC)",
      "💡 Keys 1–8 (no Alt-Tab) or Click — ESC / F7 to close [{tgt}]"}},
    {"de",
     {"TAKTISCHES SCHNELLMENÜ (SPRACHE & CHAT)", "✖ Schließen (ESC)",
      "💡 Klick (oder 1-8): Spricht & kopiert auf [{tgt}]"}},
    {"fr", {"MENU TACTIQUE RAPIDE (VOIX & CHAT)", "✖ Fermer (ESC)", "💡 Clic (ou 1-8) : Parle et copie en [{tgt}]"}},
    {"es", {"MENÚ TÁCTICO RÁPIDO (VOZ Y CHAT)", "✖ Cerrar (ESC)", "💡 Clic (o 1-8): Habla y copia en [{tgt}]"}},
    {"pt", {"MENU TÁTICO RÁPIDO (VOZ E CHAT)", "✖ Fechar (ESC)", "💡 Clique (ou 1-8): Fala e copia em [{tgt}]"}},
    {"ru", {"БЫСТРОЕ ТАКТИЧЕСКОЕ МЕНЮ", "✖ Закрыть (ESC)", "💡 Клик (или 1-8): Озвучит и скопирует на [{tgt}]"}},
    {"pl", {"SZYBKIE MENU TAKTYCZNE", "✖ Zamknij (ESC)", "💡 Klik (lub 1-8): Mówi i kopiuje w [{tgt}]"}},
}};

namespace {

constexpr size_t kCaptionMax = 42;
constexpr size_t kCaptionKeep = 39;

// The word test also accepts the underscore, which is taken out here so that only letters and
// digits mark a word as ordinary text.
bool letter_or_digit(char32_t cp) { return cp != U'_' && py_is_word_char(cp); }

// The first of two texts that is not empty (before stripping), stripped.
std::string first_given(std::string_view a, std::string_view b) { return py_strip(!a.empty() ? a : b); }

}  // namespace

std::string callout_interface_language(std::string_view app_lang) {
  const std::string code = py_lower(py_strip(app_lang.empty() ? std::string_view("tr") : app_lang));
  // Without a "-", find gives npos and the whole code stays: " DE-at " becomes "de", but "de_AT"
  // becomes "de_at", which the table lacks and so shows in English.
  return code.substr(0, code.find('-'));
}

const CalloutUiTexts& callout_ui_texts(std::string_view lang) {
  for (const auto& [code, texts] : CALLOUT_UI_I18N) {
    if (lang == code) return texts;
  }
  return CALLOUT_UI_I18N[1].second;
}

std::string callout_target_code(std::string_view target_lang) {
  std::string code = py_strip(target_lang.empty() ? std::string_view("en") : target_lang);
  // A setting of white space alone passes the first default and is empty only after stripping,
  // hence this second one.
  if (code.empty()) code = "en";
  return py_upper(code);
}

std::string callout_menu_header(std::string_view game_profile, std::string_view target_code, const CalloutUiTexts& ui) {
  return "⚡ " + py_upper(game_profile) + " • [" + std::string(target_code) + "] — " + ui.title;
}

std::string callout_menu_hint(std::string_view target_code, const CalloutUiTexts& ui) {
  std::string out = ui.hint;
  const std::string placeholder = "{tgt}";
  // The search goes on behind the inserted code, so a code that itself holds the placeholder
  // cannot make the loop run forever.
  for (size_t at = out.find(placeholder); at != std::string::npos;
       at = out.find(placeholder, at + target_code.size())) {
    out.replace(at, placeholder.size(), target_code);
  }
  return out;
}

std::string callout_menu_geometry(int screen_width, int screen_height) {
  const int x = floor_half(screen_width - 660);
  // On a 1920x1080 screen x is 1260 / 2 = 630 and y is 715 / 2 = 357 less 40, giving
  // "660x365+630+317".
  const int y = floor_half(screen_height - 365) - 40;
  return "660x365+" + std::to_string(x) + "+" + std::to_string(y);
}

std::string _format_callout_button_caption(int idx, std::string_view tr_label, std::string_view en_phrase,
                                           std::string_view app_lang) {
  std::string text;
  if (callout_interface_language(app_lang) == "tr") {
    text = first_given(tr_label, en_phrase);
  } else {
    std::string first_tok = py_strip(tr_label);
    first_tok = first_tok.substr(0, first_tok.find(' '));
    // One letter or digit in the first word is enough to drop it: "🔥 Ateş" with "Open fire" gives
    // "🔥 Open fire", while "Ateş et" gives just "Open fire".
    bool emoji = !first_tok.empty();
    for (char32_t cp : utf8_to_utf32(first_tok)) {
      if (letter_or_digit(cp)) emoji = false;
    }
    const std::string core = first_given(en_phrase, tr_label);
    text = emoji ? py_strip(first_tok + " " + core) : core;
  }
  // The number in front is added after the cut and does not count towards the limit, and trimming
  // avoids a space before the dots.
  if (utf8_length(text) > kCaptionMax) text = py_rstrip(utf8_take_first(text, kCaptionKeep)) + "...";
  return "[" + std::to_string(idx + 1) + "] " + text;
}

}  // namespace qv::hud_panes
