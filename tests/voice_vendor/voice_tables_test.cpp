/*
 * Guards the constant voice tables, the parsing of rate and pitch strings, and the value type that
 * carries a synthesis result. The table tests compare the maps by position as well as by key, so
 * reordering one alone fails. The pattern tests feed strings through group1, whose captured text
 * is the form that prosody_number then turns into a double. The last test checks that equality and
 * hashing of results agree, as an unordered_set needs.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "voice_vendor/vendor.h"
#include "voice_vendor/voice_tables.h"

namespace qv::voice_vendor {
namespace {

TEST(VoiceTables, AzureTablesShareTheirCodesInOrder) {
  // These must be ASSERT: the loop below stops at the end of the male table alone, so a shorter
  // table beside it would be read past its end.
  ASSERT_EQ(MALE_AZURE_VOICES_BY_CODE.size(), 22u);
  ASSERT_EQ(FEMALE_AZURE_VOICES_BY_CODE.size(), 22u);
  ASSERT_EQ(GOOGLE_LOCALE_BY_CODE.size(), 22u);
  ASSERT_EQ(GOOGLE_WAVENET_VOICES.size(), 22u);
  auto male = MALE_AZURE_VOICES_BY_CODE.begin();
  auto female = FEMALE_AZURE_VOICES_BY_CODE.begin();
  auto locale = GOOGLE_LOCALE_BY_CODE.begin();
  auto wavenet = GOOGLE_WAVENET_VOICES.begin();
  for (; male != MALE_AZURE_VOICES_BY_CODE.end(); ++male, ++female, ++locale, ++wavenet) {
    EXPECT_EQ(male->first, female->first);
    EXPECT_EQ(male->first, locale->first);
    EXPECT_EQ(male->first, wavenet->first);
  }
  EXPECT_EQ(MALE_AZURE_VOICES_BY_CODE.begin()->first, "tr");
  EXPECT_EQ(std::prev(MALE_AZURE_VOICES_BY_CODE.end())->first, "id");
  EXPECT_EQ(*MALE_AZURE_VOICES_BY_CODE.find("no"), "nb-NO-FinnNeural");
  EXPECT_EQ(*FEMALE_AZURE_VOICES_BY_CODE.find("en"), "en-US-AvaMultilingualNeural");
}

TEST(VoiceTables, FemaleSetHoldsLowerCasedFemaleVoicesOnly) {
  EXPECT_EQ(FEMALE_AZURE_VOICES_LOWER.size(), 22u);
  EXPECT_TRUE(FEMALE_AZURE_VOICES_LOWER.count("tr-tr-emelneural"));
  EXPECT_FALSE(FEMALE_AZURE_VOICES_LOWER.count("tr-TR-EmelNeural"));
  // The set holds lower-cased names, so a male voice in its written form would miss it in any
  // case. The lower-cased copy is the check that can catch a male voice in the set.
  for (const auto& [code, voice] : MALE_AZURE_VOICES_BY_CODE) {
    EXPECT_FALSE(FEMALE_AZURE_VOICES_LOWER.count(voice)) << voice;
    std::string lower = voice;
    // std::tolower is undefined for negative values, hence the cast through unsigned char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(FEMALE_AZURE_VOICES_LOWER.count(lower)) << voice;
  }
  EXPECT_EQ(OPENAI_TTS_VOICES.size(), 9u);
}

TEST(VoiceTables, GoogleRowsWorthPinning) {
  // Ukrainian has the same voice in both places of the pair, whereas German below has two
  // different ones.
  EXPECT_EQ(*GOOGLE_WAVENET_VOICES.find("uk"), (GoogleVoicePair{"uk-UA-Wavenet-A", "uk-UA-Wavenet-A"}));
  EXPECT_EQ(*GOOGLE_LOCALE_BY_CODE.find("no"), "nb-NO");
  EXPECT_EQ(*GOOGLE_LOCALE_BY_CODE.find("zh"), "cmn-CN");
  EXPECT_EQ(*GOOGLE_LOCALE_BY_CODE.find("ar"), "ar-XA");
  EXPECT_EQ(GOOGLE_NEURAL2_VOICES.size(), 8u);
  // find returns a pointer, null for a code the table lacks.
  EXPECT_EQ(GOOGLE_NEURAL2_VOICES.find("tr"), nullptr);
  EXPECT_EQ(*GOOGLE_NEURAL2_VOICES.find("de"), (GoogleVoicePair{"de-DE-Neural2-H", "de-DE-Neural2-G"}));
  EXPECT_EQ(*GOOGLE_NEURAL2_VOICES.find("ja"), (GoogleVoicePair{"ja-JP-Neural2-C", "ja-JP-Neural2-B"}));
}

struct PatternCase {
  const char* text;
  const char* group;  // nullptr: no match
};

// N is deduced from the array, so a table can grow without a count to update.
template <size_t N>
void expect_groups(const WholeTextPattern& pattern, const PatternCase (&cases)[N]) {
  for (const auto& c : cases) {
    const auto got = pattern.group1(c.text);
    if (c.group) {
      // ASSERT leaves this helper at once, which keeps the next line from dereferencing an empty
      // result. The rows after it are then not checked.
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.group) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

TEST(ProsodyPatterns, RateAcceptsSignedPercentagesOnly) {
  // Whitespace may surround the number and precede the sign of percent, but not split "+ 6". A
  // decimal point needs digits on both sides, so "+.5%" and "6.%" fail. The captured group keeps
  // its sign and loses the padding: "  +1.25 %  " gives "+1.25".
  const PatternCase cases[] = {
      {"+6%", "+6"},           {"-10%", "-10"},        {"  +1.25 %  ", "+1.25"}, {"\t15%\n", "15"},
      {"\x1c+3%", "+3"},       {"+\xd9\xa5%", "+\xd9\xa5"},  // Arabic-Indic five is a decimal digit
      {"6", nullptr},          {"+6", nullptr},        {"+.5%", nullptr},        {"+ 6%", nullptr},
      {"1e2%", nullptr},       {"6%%", nullptr},       {"", nullptr},            {"+6%x", nullptr},
      {"6.%", nullptr},
  };
  expect_groups(RE_RATE_PCT, cases);
}

TEST(ProsodyPatterns, PitchAcceptsHertzInAnyCase) {
  const PatternCase cases[] = {
      {"+0Hz", "+0"}, {"-15hz", "-15"}, {"+5HZ", "+5"}, {"+5hZ", "+5"}, {" 2.5 Hz ", "2.5"},
      {"5", nullptr}, {"Hz", nullptr},  {"+5Hzz", nullptr}, {"+5khz", nullptr}, {"+5st", nullptr},
      {"+5%", nullptr},
  };
  expect_groups(RE_PITCH_HZ, cases);
}

TEST(ProsodyPatterns, NumbersReadAsPythonFloatDoes) {
  EXPECT_EQ(prosody_number("+6"), 6.0);
  EXPECT_EQ(prosody_number("-1.2345"), -1.2345);
  EXPECT_EQ(prosody_number("\xd9\xa5"), 5.0);
  // 400 nines lie far above the largest double, about 1.8e308, and must give infinity rather than
  // an error.
  EXPECT_EQ(prosody_number(std::string(400, '9')), std::numeric_limits<double>::infinity());
  EXPECT_FALSE(RE_RATE_PCT.group1("\xff%"));  // not UTF-8: no match, no throw
}

TEST(SynthesisResult, ComparesAndHashesOverAllSixFields) {
  const TtsSynthesisResult a("mp3bytes", "mp3", "azure", "tr-TR-AhmetNeural", 12.5, 40.25);
  const TtsSynthesisResult same("mp3bytes", "mp3", "azure", "tr-TR-AhmetNeural", 12.5, 40.25);
  // Row by row, one field differs from a, in constructor order, so an equality that forgets a
  // field fails at that row.
  const TtsSynthesisResult variants[] = {
      {"other", "mp3", "azure", "tr-TR-AhmetNeural", 12.5, 40.25},
      {"mp3bytes", "wav", "azure", "tr-TR-AhmetNeural", 12.5, 40.25},
      {"mp3bytes", "mp3", "openai", "tr-TR-AhmetNeural", 12.5, 40.25},
      {"mp3bytes", "mp3", "azure", "nova", 12.5, 40.25},
      {"mp3bytes", "mp3", "azure", "tr-TR-AhmetNeural", 12.0, 40.25},
      {"mp3bytes", "mp3", "azure", "tr-TR-AhmetNeural", 12.5, 40.0},
  };
  EXPECT_EQ(a, same);
  EXPECT_EQ(std::hash<TtsSynthesisResult>()(a), std::hash<TtsSynthesisResult>()(same));
  std::unordered_set<TtsSynthesisResult> set{a};
  for (const auto& v : variants) {
    EXPECT_NE(a, v);
    // A lookup compares hashes and then values, so even a hash collision must not make a variant
    // count as present.
    EXPECT_FALSE(set.count(v));
  }
  const TtsSynthesisResult copy = a;
  EXPECT_EQ(copy.audio_bytes(), "mp3bytes");
  EXPECT_EQ(copy.total_ms(), 40.25);
  // Checked at compile time. Returning a plain std::string by value would fail too, since a
  // temporary string accepts assignment.
  static_assert(!std::is_assignable_v<decltype(a.voice()), std::string>, "fields are read-only");
}

}  // namespace
}  // namespace qv::voice_vendor
