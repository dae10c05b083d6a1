// The callout menu's texts: the language table, the interface language and target code, the
// header, hint and placement, and the button captions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hud_panes/callout_menu.h"

namespace {

namespace hp = qv::hud_panes;

// The order is part of the contract here, as the checks below reach languages by index: 0 is
// Turkish, 1 English, 3 French.
TEST(CalloutTexts, TableHoldsEightLanguagesInOrderWithTheirExactCharacters) {
  std::vector<std::string> codes;
  for (const auto& [code, texts] : hp::CALLOUT_UI_I18N) codes.push_back(code);
  EXPECT_EQ(codes, (std::vector<std::string>{"tr", "en", "de", "fr", "es", "pt", "ru", "pl"}));
  const auto& tr = hp::CALLOUT_UI_I18N[0].second;
  EXPECT_STREQ(tr.title, "HIZLI TAKT\xC4\xB0KSEL SES & CHAT MEN\xC3\x9CS\xC3\x9C");  // capital dotted I
  EXPECT_STREQ(tr.close, "\xE2\x9C\x96 Kapat (ESC)");
  // The literal is split after \x93 because a hex escape takes in every hex digit that follows,
  // and the "8" would become part of it.
  EXPECT_STREQ(tr.hint,
               "\xF0\x9F\x92\xA1 1\xE2\x80\x93"
               "8 Tu\xC5\x9Flar\xC4\xB1 (Alt-Tab olmadan) veya Sol T\xC4\xB1k \xE2\x80\x94 ESC / F7 Kapat [{tgt}]");
  EXPECT_NE(std::string(hp::CALLOUT_UI_I18N[1].second.hint)
                .find("Keys 1\xE2\x80\x93"
                      "8 "),
            std::string::npos);
  // From the third language on the hint writes the range with a plain hyphen, while Turkish and
  // English use an en dash.
  for (size_t i = 2; i < 8; ++i) {
    EXPECT_NE(std::string(hp::CALLOUT_UI_I18N[i].second.hint).find("1-8"), std::string::npos) << i;
  }
  // The table keeps `{tgt}` as a placeholder, and `callout_menu_hint` puts the target code in its
  // place.
  EXPECT_STREQ(hp::CALLOUT_UI_I18N[3].second.hint, "\xF0\x9F\x92\xA1 Clic (ou 1-8) : Parle et copie en [{tgt}]");
}

TEST(CalloutTexts, InterfaceLanguageAndTargetCode) {
  // The Turkish default applies only to a truly empty string and is decided before trimming, so a
  // single blank ends up as "". Otherwise the value is trimmed, lower-cased and cut at the hyphen:
  // "pt-BR" gives "pt".
  const std::vector<std::pair<std::string, std::string>> langs = {{"tr", "tr"},    {"TR", "tr"},  {"tr-TR", "tr"},
                                                                  {"", "tr"},      {" ", ""},     {"it", "it"},
                                                                  {"pt-BR", "pt"}, {" de ", "de"}};
  for (const auto& [given, eff] : langs) EXPECT_EQ(hp::callout_interface_language(given), eff) << given;
  // The text lookup falls back to English for an empty or unlisted code, unlike the function
  // above, which turns an empty setting into "tr".
  EXPECT_STREQ(hp::callout_ui_texts("").title, "QUICK TACTICAL VOICE & CHAT MENU");
  EXPECT_STREQ(hp::callout_ui_texts("it").title, "QUICK TACTICAL VOICE & CHAT MENU");
  EXPECT_STREQ(hp::callout_ui_texts("de").close,
               "\xE2\x9C\x96 Schlie\xC3\x9F"
               "en (ESC)");

  // A target code keeps its region and is upper-cased. Here a blank string counts as empty, so
  // both give "EN".
  const std::vector<std::pair<std::string, std::string>> targets = {
      {"en", "EN"}, {"pt-br", "PT-BR"}, {"  ", "EN"}, {"", "EN"}, {" de ", "DE"}};
  for (const auto& [given, code] : targets) EXPECT_EQ(hp::callout_target_code(given), code) << given;
}

TEST(CalloutTexts, HeaderHintAndPlacement) {
  const auto& de = hp::callout_ui_texts("de");
  EXPECT_EQ(hp::callout_menu_header("Rainbow Six", "EN", de),
            "\xE2\x9A\xA1 RAINBOW SIX \xE2\x80\xA2 [EN] \xE2\x80\x94 TAKTISCHES SCHNELLMEN\xC3\x9C (SPRACHE & CHAT)");
  EXPECT_EQ(hp::callout_menu_header(" istanbul ", "PT-BR", hp::callout_ui_texts("tr")).substr(0, 18),
            "\xE2\x9A\xA1  ISTANBUL  \xE2\x80\xA2");  // not stripped; ICU root upper-casing
  EXPECT_EQ(hp::callout_menu_hint("PT-BR", de), "\xF0\x9F\x92\xA1 Klick (oder 1-8): Spricht & kopiert auf [PT-BR]");

  // Each axis is centred and the window then raised by 40: (1024 - 365) / 2 rounds down to 329,
  // giving 289. Screens smaller than the window give negative offsets, as (600 - 660) / 2 = -30.
  EXPECT_EQ(hp::callout_menu_geometry(1280, 1024), "660x365+310+289");
  EXPECT_EQ(hp::callout_menu_geometry(600, 400), "660x365+-30+-23");
  EXPECT_EQ(hp::callout_menu_geometry(599, 300), "660x365+-31+-73");  // floor, not toward zero
}

TEST(CalloutTexts, Captions) {
  struct Case {
    // Counts from 0, while the caption shows the key to press, so 7 appears as "[8]".
    int idx;
    std::string label, phrase, lang, caption;
  };
  const std::string target = "\xF0\x9F\x8E\xAF";           // 🎯
  const std::string keycap = "1\xEF\xB8\x8F\xE2\x83\xA3";  // 1️⃣
  // Turkish captions prefer the label and other languages the phrase, each falling back to the
  // other when blank. Outside Turkish an emoji leading the label is carried over to the phrase,
  // but a keycap is not, since the caption already shows a number.
  const std::vector<Case> cases = {
      {0, "  Ash \xC3\xBCst  ", "Ash upstairs", "tr", "[1] Ash \xC3\xBCst"},
      {1, "", " Flank left ", "TR-tr", "[2] Flank left"},
      {7, target + " Ash", "Ash is here", "en", "[8] " + target + " Ash is here"},
      {2, target + " Ash", "Ash is here", "", "[3] " + target + " Ash"},  // empty: Turkish
      {3, keycap + " Bir", "One down", "de", "[4] One down"},
      {4, "Rush B", "", "it", "[5] Rush B"},
      {5, " ", "", "pt-BR", "[6] "},
      {6, "\xE2\x9A\xA0\xEF\xB8\x8F", " ", "ru", "[7] \xE2\x9A\xA0\xEF\xB8\x8F"},  // emoji and a blank phrase
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hp::_format_callout_button_caption(c.idx, c.label, c.phrase, c.lang), c.caption) << c.label;
  }

  // 42 code points stay whole; 43 are cut to 39 less trailing blanks, and "...".
  const std::string forty_two = "\xC3\x87" + std::string(41, 'a');
  // The first letter takes two bytes, so this text is 43 bytes long; counting bytes instead of
  // code points would cut it.
  EXPECT_EQ(hp::_format_callout_button_caption(0, "x", forty_two, "en"), "[1] " + forty_two);
  const std::string cut_at_space = std::string(37, 'b') + "  " + "cccc";  // 43; the 38th and 39th are blanks
  // The cut at 39 leaves 37 letters and two blanks, and the blanks go before the dots are added.
  EXPECT_EQ(hp::_format_callout_button_caption(0, "x", cut_at_space, "en"), "[1] " + std::string(37, 'b') + "...");
  const std::string forty_three = std::string(43, 'd');
  // A label is shortened by the same rule as a phrase, and the "[1] " in front does not count
  // toward the limit.
  EXPECT_EQ(hp::_format_callout_button_caption(0, forty_three, "", "tr"), "[1] " + std::string(39, 'd') + "...");
}

}  // namespace
