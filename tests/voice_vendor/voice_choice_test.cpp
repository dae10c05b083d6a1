/*
 * Pins which voice name comes back for a language code and a gender, first against a small fixed
 * option list and then against the built-in one. The expected rows show two paths: "female" and
 * "male" give fixed neural voices per language, while other genders walk the options, and an
 * unknown language ends at a Turkish voice on both. Another test ties resolve_auto_tts_voice to
 * the "auto" path, so the two must change together.
 */
#include <gtest/gtest.h>

#include "voice_vendor/voice_choice.h"

namespace qv::voice_vendor {
namespace {

using qv::game_tables::LanguageOptions;

// Codes written as settings files may hold them; voices named so each match is visible.
const LanguageOptions kOptions = {
    {"Turkish", {"tr", "Türkçe", "tr-voice"}},
    {"English", {"EN", "English", "en-voice"}},
    {"American", {"en-US", "English (US)", "en-us-voice"}},
    {"Norwegian", {"no", "Norsk", "no-voice"}},
    {"Bokmal", {"nb", "Bokmål", "nb-voice"}},
    {"FrenchMuted", {"fr", "Français", ""}},
    {"French", {"fr", "Français", "fr-voice"}},
    {"UnnamedMuted", {"", "", ""}},
    {"Unnamed", {"", "", "blank-code-voice"}},
};

struct Case {
  const char* lang;
  const char* gender;
  const char* voice;
};

TEST(VoiceChoice, ByLanguageAndGender) {
  // An exact code beats a shared base whatever the list order: "en-US" takes en-us-voice although
  // "EN" stands earlier, and "en-GB" falls back to en-voice. "fr" passes over the first French
  // entry because its voice is empty.
  const Case cases[] = {
      {"", "female", "tr-TR-EmelNeural"},
      {"", "male", "tr-TR-AhmetNeural"},
      {"", "auto", "tr-voice"},
      {"EN_us", "FEMALE ", "en-US-AvaMultilingualNeural"},
      {"nn", "female", "nb-NO-PernilleNeural"},
      {"nb-NO", "male", "nb-NO-FinnNeural"},
      {"pt-PT", "female", "pt-BR-FranciscaNeural"},
      {"xx", "male", "tr-TR-AhmetNeural"},
      {"xx", "female", "tr-TR-EmelNeural"},
      {"   ", "female", "tr-TR-EmelNeural"},
      {"   ", "male", "tr-TR-AhmetNeural"},
      // The automatic choice reads the options only.
      {"de", "auto", "tr-TR-AhmetNeural"},
      {" en ", "", "en-voice"},
      {"nb", "auto", "nb-voice"},
      {"nn", "auto", "no-voice"},
      {"en-US", "auto", "en-us-voice"},
      {"en-GB", "auto", "en-voice"},
      {"fr", "robot", "fr-voice"},
      {"fr", " Auto ", "fr-voice"},
      {"   ", "auto", "blank-code-voice"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_tts_voice_for_lang(c.lang, c.gender, kOptions), c.voice) << '"' << c.lang << "\" " << c.gender;
  }
}

TEST(VoiceChoice, AutomaticWalkIsTheSameChoice) {
  for (const char* lang : {"", "nb", "en-US", "de", "   ", "FR"}) {
    EXPECT_EQ(resolve_auto_tts_voice(lang, kOptions), resolve_tts_voice_for_lang(lang, "auto", kOptions)) << lang;
  }
  // Without a blank-coded entry, a blank language ends at the fixed male voice, not at the tr
  // entry's own tr-voice.
  const LanguageOptions coded_only = {{"Turkish", {"tr", "", "tr-voice"}}};
  EXPECT_EQ(resolve_auto_tts_voice("  ", coded_only), "tr-TR-AhmetNeural");
}

TEST(VoiceChoice, DefaultsReadTheSettingsModuleTable) {
  EXPECT_EQ(resolve_tts_voice_for_lang("tr"), "tr-TR-AhmetNeural");
  EXPECT_EQ(resolve_tts_voice_for_lang("ru", "female"), "ru-RU-SvetlanaNeural");
  EXPECT_EQ(resolve_auto_tts_voice("EN"), resolve_tts_voice_for_lang("en", "auto", qv::game_tables::LANGUAGE_OPTIONS));
}

}  // namespace
}  // namespace qv::voice_vendor
