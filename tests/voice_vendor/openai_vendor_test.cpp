/*
 * Checks what is particular to the OpenAI adapter: mapping voices to OpenAI names, constructor
 * defaults and the exact JSON request. Mapping and construction are tested without a post. The
 * request test queues two replies in a scripted post and compares the two recorded calls with each
 * other.
 */
#include <gtest/gtest.h>

#include "error_text.h"

#include "common/json_text.h"
#include "support/fake_tts_vendors.h"
#include "voice_vendor/openai_vendor.h"

namespace qv::voice_vendor {
namespace {

using test::error_of;
using test::invalid_argument_of;

// Known OpenAI names pass after trimming and lowering. Otherwise a female word or name anywhere in
// the text gives nova, as "xSVETLANAx" shows, and the rest gets the default voice.
TEST(OpenAiVoices, MapsAzureNamesAndWordsByGender) {
  const OpenAiVoiceVendor vendor("key");
  const std::pair<const char*, const char*> cases[] = {
      {"Shimmer ", "shimmer"},        {" NOVA", "nova"},
      {"tr-TR-EmelNeural", "nova"},   {"en-US-AvaMultilingualNeural", "nova"},
      {"FEMALE", "nova"},             {"xSVETLANAx", "nova"},
      {"tr-TR-AhmetNeural", "onyx"},  {"male", "onyx"},
      {"auto", "onyx"},               {"", "onyx"},
  };
  for (const auto& [voice, mapped] : cases) EXPECT_EQ(vendor._map_voice(voice), mapped) << voice;
  // With another default, "male" gives alloy: it is not tied to onyx but simply falls through to
  // the default.
  EXPECT_EQ(OpenAiVoiceVendor("key", "tts-1", "ALLOY")._map_voice("male"), "alloy");
}

// The first call has a blank key and a bad time-out, and the key is reported. Both errors have to
// be std::invalid_argument.
TEST(OpenAiConstruction, KeyFirstThenTheRest) {
  EXPECT_EQ(invalid_argument_of([] { OpenAiVoiceVendor("  ", "", "", "", "abc"); }), "OpenAI TTS için API anahtarı gereklidir.");
  EXPECT_EQ(invalid_argument_of([] { OpenAiVoiceVendor("k", "", "", "", "abc"); }), "could not convert string to float: 'abc'");

  const OpenAiVoiceVendor defaults(" k ");
  EXPECT_EQ(defaults.model(), "tts-1");
  EXPECT_EQ(defaults.default_voice(), "onyx");
  EXPECT_EQ(defaults.endpoint(), "https://api.openai.com/v1/audio/speech");
  EXPECT_EQ(defaults.timeout_seconds(), 12.0);
  EXPECT_EQ(defaults.provider_name(), "openai");

  // The model is only trimmed and keeps its case, while the voice is lowered too. The time-out of
  // 0.2 is raised to 1.0.
  const OpenAiVoiceVendor custom("k", " TTS-1-HD ", " Alloy ", " https://proxy.example/speech ", 0.2);
  EXPECT_EQ(custom.model(), "TTS-1-HD");
  EXPECT_EQ(custom.default_voice(), "alloy");
  EXPECT_EQ(custom.endpoint(), "https://proxy.example/speech");
  EXPECT_EQ(custom.timeout_seconds(), 1.0);
  // A default voice outside the known names is replaced by onyx, not rejected.
  EXPECT_EQ(OpenAiVoiceVendor("k", "", "robot").default_voice(), "onyx");
  EXPECT_EQ(OpenAiVoiceVendor("k", "").model(), "tts-1");
}

// Rate and pitch do not reach the request: "-50%" and "+30Hz" leave the speed at 1.14 and add no
// member.
TEST(OpenAiSynthesis, SameRequestWhateverTheRateAndPitch) {
  qv::test::ScriptedHttpPost post;
  OpenAiVoiceVendor vendor(" sk-test ");
  post.push_body("mp3");
  post.push_body("mp3");
  const TtsSynthesisResult r = vendor.synthesize("  merhaba dünya ", "tr-TR-EmelNeural");
  vendor.synthesize("merhaba dünya", "tr-TR-EmelNeural", "-50%", "+30Hz");
  EXPECT_EQ(r.voice(), "nova");

  ASSERT_EQ(post.calls().size(), 2u);
  const auto& first = post.calls()[0];
  EXPECT_EQ(first.url, "https://api.openai.com/v1/audio/speech");
  const qv::http::Headers expected = {
      {"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"}, {"User-Agent", "QVParlivo/1.0"}};
  EXPECT_EQ(first.options.headers, expected);
  // Ends the test here if no JSON body was recorded, before the next check dereferences it.
  ASSERT_TRUE(first.options.json_body);
  EXPECT_EQ(qv::json_text(*first.options.json_body),
            R"({"model": "tts-1", "input": "merhaba dünya", "voice": "nova", "response_format": "mp3", "speed": 1.14})");
  const auto& second = post.calls()[1];
  EXPECT_EQ(second.options.headers, first.options.headers);
  EXPECT_EQ(qv::json_text(*second.options.json_body), qv::json_text(*first.options.json_body));
}

}  // namespace
}  // namespace qv::voice_vendor
