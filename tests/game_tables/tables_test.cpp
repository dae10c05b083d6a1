/*
 * Pins the language tables, game profiles, chat region presets and profanity filter to known
 * answers. Most tests run a table of inputs through one lookup or filter function, while the
 * others cross-check tables that must agree on codes and names. No state is shared between tests,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "game_tables/game_tables.h"

namespace gt = qv::game_tables;

TEST(NormalizeLangCode, KnownFormsGiveTheBaseCode) {
  struct Case {
    const char* in;
    const char* def;
    const char* want;
  };
  // Case, outer blanks and region suffixes are dropped, and language names work as well as codes.
  // Both nn and nb become no. Unknown input gives the default as passed, even an empty one, but
  // auto comes back as auto whatever the default is. The input -en falls back to tr, although a
  // known code follows the dash.
  const Case cases[] = {
      {"EN-us", "tr", "en"},   {" TR ", "en", "tr"},  {"pt_BR", "tr", "pt"},     {"nn", "tr", "no"},
      {"nb-NO", "tr", "no"},   {"", "en", "en"},      {"xx", "auto", "auto"},   {"xx", "", ""},
      {"auto", "tr", "auto"},  {" AUTO ", "", "auto"}, {"zh-Hant-TW", "tr", "zh"}, {"English", "tr", "en"},
      {"Türkçe", "en", "tr"},  {"deutsch", "tr", "de"}, {"eng", "tr", "en"},     {"\t\n", "tr", "tr"},
      {"english (us)", "tr", "en"}, {"-en", "tr", "tr"}, {"e", "fr", "fr"},       {"\xff\xfe", "tr", "tr"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gt::normalize_lang_code(c.in, c.def), c.want) << "input '" << c.in << "'";
  }
}

TEST(NormalizeLangCode, EverySupportedCodeMapsToItself) {
  for (auto code : gt::SUPPORTED_TRANSLATION_LANG_CODES) {
    EXPECT_EQ(gt::normalize_lang_code(code, "xx"), code);
    std::string upper(code);
    // Subtracting 32 upper-cases ASCII small letters only, e 101 becoming E 69, so this relies on
    // codes made of a to z. The code en is then tried as EN_XX.
    for (char& c : upper) c = char(c - 32);
    EXPECT_EQ(gt::normalize_lang_code(upper + "_XX", "xx"), code);
  }
}

TEST(LanguageTables, OptionsCoverTheTranslationCodesWithVoices) {
  std::set<std::string> codes;
  for (const auto& [name, opt] : gt::LANGUAGE_OPTIONS) {
    EXPECT_FALSE(opt.tts.empty()) << name;
    EXPECT_FALSE(opt.native_label.empty()) << name;
    // at() throws for a code without an English name, which fails the test too.
    EXPECT_EQ(gt::LANG_ENGLISH_NAMES.at(opt.code), name);
    codes.insert(opt.code);
  }
  // The set drops repeated codes, so two options sharing one code can't make up for a missing
  // language.
  EXPECT_EQ(codes.size(), gt::SUPPORTED_TRANSLATION_LANG_CODES.size());
  for (auto code : gt::SUPPORTED_UI_LANG_CODES) EXPECT_TRUE(codes.count(std::string(code))) << code;
  EXPECT_EQ(gt::LANGUAGE_OPTIONS.front().second.tts, "tr-TR-AhmetNeural");
}

TEST(GameProfiles, ThirteenGamesAndTheRainbowSixCallouts) {
  ASSERT_EQ(gt::GAME_PROFILES.size(), 13u);
  EXPECT_EQ(gt::GAME_PROFILES.front().first, "Rainbow Six Siege");
  EXPECT_EQ(gt::GAME_PROFILES.back().first, "GTA V / FiveM RP");
  const gt::GameProfile* r6 = gt::find_game_profile("Rainbow Six Siege");
  // A fatal check, because the pointer is dereferenced below.
  ASSERT_NE(r6, nullptr);
  const std::set<std::string> common = {
      "Behind you! Watch your back!",       "He is one shot, 1 HP!",
      "I am planting the defuser, cover me!", "Don't peek! Hold your angle!",
      "Breach this wall please!",           "Check cameras and ping please!",
      "They are rushing site! Watch out!",  "Nice try bro, well played!"};
  std::set<std::string> phrases;
  for (const auto& [label, phrase] : r6->quick_callouts) {
    EXPECT_FALSE(label.empty());
    phrases.insert(phrase);
  }
  // Comparing sets ignores the order of the callouts, but a missing, extra or reworded phrase
  // fails.
  EXPECT_EQ(phrases, common);
  // The lookup is case-sensitive: the same name in small letters finds nothing.
  EXPECT_EQ(gt::find_game_profile("rainbow six siege"), nullptr);
  for (const auto& [tr, en] : gt::R6_GAMER_AND_SWEAR_PHRASES) {
    EXPECT_FALSE(tr.empty());
    EXPECT_FALSE(en.empty());
  }
}

// Null stands both for a game without a preset and for an unknown or empty name, so callers can't
// tell these apart.
TEST(GameProfiles, PresetChatRegion) {
  auto r6 = gt::resolve_game_preset_chat_region("Rainbow Six Siege");
  ASSERT_TRUE(r6.is_object());
  for (const char* k : {"left", "top", "width", "height"}) EXPECT_TRUE(r6.at(k).is_number_integer()) << k;
  EXPECT_GT(r6["width"].get<int>(), 0);
  EXPECT_TRUE(gt::resolve_game_preset_chat_region("Fortnite").is_null());
  EXPECT_TRUE(gt::resolve_game_preset_chat_region("No Such Game").is_null());
  EXPECT_TRUE(gt::resolve_game_preset_chat_region("").is_null());
}

TEST(FilterProfanity, Modes) {
  struct Case {
    const char* text;
    const char* mode;
    const char* want;
    bool blocked;
  };
  // Masking keeps the first letter and puts one star for each further letter, not byte: piç is
  // four bytes in UTF-8 but gives p and two stars. Polite mode swaps in a milder word where it has
  // one and masks otherwise. Unknown and empty modes act as mask. Block also masks, and sets the
  // flag only when something matched. Words that merely contain a listed one, such as class, stay.
  const Case cases[] = {
      {"ne oluyor amk", "mask", "ne oluyor a**", false},
      {"ne oluyor AMK!", "MASK", "ne oluyor A**!", false},
      {"what the fuck man", "polite", "what the darn man", false},
      {"you bastard", "polite", "you b******", false},
      {"ne oluyor amk", "raw", "ne oluyor amk", false},
      {"ne oluyor amk", " Unfiltered ", "ne oluyor amk", false},
      {"ne oluyor amk", "block", "ne oluyor a**", true},
      {"temiz bir cümle", "block", "temiz bir cümle", false},
      {"ne oluyor amk", "weird-mode", "ne oluyor a**", false},
      {"ne oluyor amk", "", "ne oluyor a**", false},
      {"şikayet class dickens", "mask", "şikayet class dickens", false},
      {"orospuçocuğu", "mask", "o***********", false},
      {"piç", "mask", "p**", false},
      {"", "block", "", false},
  };
  for (const auto& c : cases) {
    auto [out, blocked] = gt::filter_profanity(c.text, c.mode);
    EXPECT_EQ(out, c.want) << c.text << " / " << c.mode;
    EXPECT_EQ(blocked, c.blocked) << c.text << " / " << c.mode;
  }
}

TEST(FilterProfanity, InvalidUtf8IsHandledSafely) {
  // The bytes FF and FE never occur in valid UTF-8. They must pass through unchanged without
  // hiding the words on either side from the filter.
  std::string bad = std::string("amk \xff\xfe shit");
  auto [out, blocked] = gt::filter_profanity(bad, "mask");
  EXPECT_FALSE(blocked);
  EXPECT_EQ(out, std::string("a** \xff\xfe s***"));
}
