/*
 * Checks how the Google adapter turns text, voice, rate and pitch into a request and turns the
 * JSON answer back into audio bytes. The prosody and voice tables call the adapter's helpers
 * directly and send nothing. The GoogleSynthesis tests queue replies in a scripted post, call
 * synthesize, then inspect the recorded calls, so a reply has to be pushed before the call that
 * consumes it. Time comes from a fake clock that the scripted post advances, which lets exact
 * millisecond values be compared.
 */
#include <gtest/gtest.h>

#include "error_text.h"

#include "common/crypto.h"
#include "common/json_text.h"
#include "support/fake_tts_vendors.h"
#include "voice_vendor/google_vendor.h"

namespace qv::voice_vendor {
namespace {

using test::error_of;
using test::invalid_argument_of;

using qv::test::ScriptedHttpPost;

// The factor is 1 + percent / 100, rounded to three decimals and held within 0.25 to 4.0: "-80%"
// would be 0.2 and becomes 0.25, "+350%" would be 4.5 and becomes 4.0. Empty text gives the
// default of 1.06. The last two rows pin the rounding of ties: 1.0005 ends at 1.0 but 1.0015 at
// 1.002, so a plain half-up rule would fail the first.
TEST(GoogleProsody, SpeakingRateTable) {
  const std::pair<const char*, double> cases[] = {
      {"+6%", 1.06},   {"-10%", 0.9},  {"  +15 %  ", 1.15}, {"+1.2345%", 1.012}, {"-80%", 0.25},
      {"+350%", 4.0},  {"+6", 1.06},   {"", 1.06},          {"+0.05%", 1.0},     {"+0.15%", 1.002},
  };
  for (const auto& [rate, factor] : cases) EXPECT_EQ(GoogleCloudVoiceVendor::_parse_speaking_rate(rate), factor) << rate;
}

// Ten Hz count as one semitone, rounded to two decimals and held within -20 to 20: "+1.234Hz" is
// 0.1234 and gives 0.12, "-201Hz" is -20.1 and gives -20. The unit matches in any case; text with
// another unit or none gives 0 instead of an error.
TEST(GoogleProsody, PitchTable) {
  const std::pair<const char*, double> cases[] = {
      {"+0Hz", 0.0},  {"+25Hz", 2.5},   {"-15hz", -1.5},   {"+5HZ", 0.5},  {"+1.234Hz", 0.12},
      {"+0.04Hz", 0.0}, {"+300Hz", 20.0}, {"-201Hz", -20.0}, {"+5st", 0.0}, {"+5%", 0.0},
      {"", 0.0},
  };
  for (const auto& [pitch, semis] : cases) EXPECT_EQ(GoogleCloudVoiceVendor::_parse_pitch_semitones(pitch), semis) << pitch;
}

// A tier is a preference: Turkish and Russian rows get Wavenet names even from the neural2
// adapter, while German and Japanese rows follow it. Full Google names keep their own family
// whatever the tier. Unknown input falls back to the Turkish male voice, and a bare "female" to
// the Turkish female one.
TEST(GoogleVoices, ResolvesPerTier) {
  const GoogleCloudVoiceVendor wavenet("k");
  const GoogleCloudVoiceVendor neural2("k", "neural2");
  struct Case {
    const char* voice;
    const GoogleCloudVoiceVendor* vendor;
    GoogleVoice want;
  };
  const Case cases[] = {
      {"tr-TR-AhmetNeural", &wavenet, {"tr-TR", "tr-TR-Wavenet-B", "MALE"}},
      {"tr-TR-AhmetNeural", &neural2, {"tr-TR", "tr-TR-Wavenet-B", "MALE"}},
      {"tr-TR-EmelNeural", &neural2, {"tr-TR", "tr-TR-Wavenet-D", "FEMALE"}},
      {"de-DE-KatjaNeural", &neural2, {"de-DE", "de-DE-Neural2-G", "FEMALE"}},
      {"de-DE-KatjaNeural", &wavenet, {"de-DE", "de-DE-Wavenet-H", "FEMALE"}},
      {"ru-RU-DmitryNeural", &neural2, {"ru-RU", "ru-RU-Wavenet-B", "MALE"}},
      {"ru-RU-SvetlanaNeural", &wavenet, {"ru-RU", "ru-RU-Wavenet-A", "FEMALE"}},
      {"zh-CN-XiaoxiaoNeural", &wavenet, {"cmn-CN", "cmn-CN-Wavenet-A", "FEMALE"}},
      {"cmn-CN-YunxiNeural", &wavenet, {"cmn-CN", "cmn-CN-Wavenet-B", "MALE"}},
      {"nb-NO-FinnNeural", &wavenet, {"nb-NO", "nb-NO-Wavenet-B", "MALE"}},
      {"nn", &wavenet, {"nb-NO", "nb-NO-Wavenet-B", "MALE"}},
      {"ja", &neural2, {"ja-JP", "ja-JP-Neural2-C", "MALE"}},
      {"female", &wavenet, {"tr-TR", "tr-TR-Wavenet-D", "FEMALE"}},
      {"male", &neural2, {"tr-TR", "tr-TR-Wavenet-B", "MALE"}},
      {"auto", &wavenet, {"tr-TR", "tr-TR-Wavenet-B", "MALE"}},
      {"", &wavenet, {"tr-TR", "tr-TR-Wavenet-B", "MALE"}},
      {"xx-XX-Someone", &wavenet, {"tr-TR", "tr-TR-Wavenet-B", "MALE"}},
      {"en-US-Wavenet-D", &neural2, {"en-US", "en-US-Wavenet-D", "FEMALE"}},
      {" cmn-CN-Wavenet-B ", &wavenet, {"cmn-CN", "cmn-CN-Wavenet-B", "MALE"}},
      {"en-US-Chirp3-HD-Charon", &wavenet, {"en-US", "en-US-Chirp3-HD-Charon", "MALE"}},
      {"en-us-wavenet-d", &wavenet, {"en-US", "en-US-Wavenet-D", "MALE"}},  // the marker test keeps its case
  };
  for (const auto& c : cases) {
    const GoogleVoice got = c.vendor->_resolve_google_voice(c.voice);
    EXPECT_EQ(got, c.want) << c.voice << " " << c.vendor->tier() << ": " << got.language_code << " " << got.name << " "
                           << got.ssml_gender;
  }
}

TEST(GoogleConstruction, KeyFirstThenTierEndpointTimeOut) {
  // Both the key and the time-out are bad here, so the text shows which check runs first.
  EXPECT_EQ(error_of([] { GoogleCloudVoiceVendor(" ", "", "", "abc"); }), "Google Cloud TTS için API anahtarı gereklidir.");
  EXPECT_EQ(error_of([] { GoogleCloudVoiceVendor("k", "", "", "abc"); }), "could not convert string to float: 'abc'");
  // A time-out of 0.2 is raised to the one-second minimum; the tier is trimmed and lowered before
  // it is matched.
  const GoogleCloudVoiceVendor a(" k ", " Neural2 ", "", 0.2);
  EXPECT_EQ(a.tier(), "neural2");
  EXPECT_EQ(a.provider_name(), "google_neural2");
  EXPECT_EQ(a.endpoint(), "https://texttospeech.googleapis.com/v1/text:synthesize");
  EXPECT_EQ(a.timeout_seconds(), 1.0);
  // An unknown tier falls back to wavenet without an error, and provider_name follows the tier in
  // effect.
  const GoogleCloudVoiceVendor b("k", "studio", " https://tts.example/v1/text:synthesize ");
  EXPECT_EQ(b.tier(), "wavenet");
  EXPECT_EQ(b.provider_name(), "google_wavenet");
  EXPECT_EQ(b.endpoint(), "https://tts.example/v1/text:synthesize");
  EXPECT_EQ(b.timeout_seconds(), 12.0);
}

// Base64 text holds no character that JSON has to escape, so it can be pasted between the quotes
// as it is.
std::string audio_reply(const std::string& audio) { return R"({"audioContent": ")" + qv::base64_encode(audio) + R"("})"; }

class GoogleSynthesis : public ::testing::Test {
 protected:
  // Declared first because the override and the scripted post both refer to it; members are
  // destroyed in reverse order, so the clock outlives them.
  qv::FakeClock clock_;
  qv::ScopedClockOverride clock_override_{clock_};
  ScriptedHttpPost post_{&clock_, {0.010, 0.020, 0.005}};
  GoogleCloudVoiceVendor vendor_{" g-key "};

  // Member order survives in this text, so comparing it as a string checks the order of the JSON
  // members as well as their values.
  std::string body(size_t call) const { return qv::json_text(*post_.calls().at(call).options.json_body); }
};

TEST_F(GoogleSynthesis, FirstRequestNamesTheVoice) {
  post_.push_body(audio_reply("mp3!"));
  const TtsSynthesisResult r = vendor_.synthesize("  merhaba  ", "tr-TR-EmelNeural", "-10%", "+25Hz");
  EXPECT_EQ(r.audio_bytes(), "mp3!");
  EXPECT_EQ(r.voice(), "tr-TR-Wavenet-D");
  EXPECT_EQ(r.provider(), "google_wavenet");
  EXPECT_EQ(r.total_ms(), 10.0);  // taken before the body is read
  // The answer is not streamed, so there is no separate first piece to time.
  EXPECT_EQ(r.ttfb_ms(), r.total_ms());

  ASSERT_EQ(post_.calls().size(), 1u);
  const auto& call = post_.calls()[0];
  EXPECT_EQ(call.url, "https://texttospeech.googleapis.com/v1/text:synthesize");
  const qv::http::Headers expected = {
      {"X-Goog-Api-Key", "g-key"}, {"Content-Type", "application/json"}, {"User-Agent", "QVParlivo/1.0"}};
  EXPECT_EQ(call.options.headers, expected);
  EXPECT_FALSE(call.options.stream);
  EXPECT_EQ(body(0),
            R"({"input": {"text": "merhaba"}, "voice": {"languageCode": "tr-TR", "name": "tr-TR-Wavenet-D"}, )"
            R"("audioConfig": {"audioEncoding": "MP3", "speakingRate": 0.9, "pitch": 2.5}})");
}

// Zero is tested after rounding: "-0.04Hz" is -0.004 semitones, which rounds to zero and drops the
// member just as "+0Hz" does.
TEST_F(GoogleSynthesis, NoPitchMemberWhenItRoundsToZero) {
  for (const char* pitch : {"+0Hz", "+0.04Hz", "-0.04Hz", "bogus"}) {
    post_.push_body(audio_reply("a"));
    vendor_.synthesize("x", "", "+6%", pitch);
  }
  for (size_t i = 0; i < post_.calls().size(); ++i) {
    EXPECT_EQ(post_.calls()[i].options.json_body->at("audioConfig").dump(),
              R"({"audioEncoding":"MP3","speakingRate":1.06})");
  }
}

// A 400 makes the adapter ask again with language and gender in place of the voice name. The
// result then reports "tr-TR:MALE", since no voice name was sent; text and audio settings stay the
// same.
TEST_F(GoogleSynthesis, OneGenderOnlyRetryAfter400) {
  post_.push_status(400);
  post_.push_body(audio_reply("retry audio"));
  const TtsSynthesisResult r = vendor_.synthesize("merhaba", "tr-TR-AhmetNeural");
  ASSERT_EQ(post_.calls().size(), 2u);
  EXPECT_EQ(r.voice(), "tr-TR:MALE");
  EXPECT_EQ(r.audio_bytes(), "retry audio");
  // Both exchanges and the release between them: 10 + 5 + 10 ms.
  EXPECT_EQ(r.total_ms(), 25.0);
  EXPECT_EQ(r.ttfb_ms(), r.total_ms());

  const auto first = *post_.calls()[0].options.json_body;
  const auto second = *post_.calls()[1].options.json_body;
  EXPECT_EQ(qv::json_text(second.at("voice")), R"({"languageCode": "tr-TR", "ssmlGender": "MALE"})");
  EXPECT_EQ(qv::json_text(second.at("input")), qv::json_text(first.at("input")));
  EXPECT_EQ(qv::json_text(second.at("audioConfig")), qv::json_text(first.at("audioConfig")));
  EXPECT_EQ(body(1), R"({"input": {"text": "merhaba"}, "voice": {"languageCode": "tr-TR", "ssmlGender": "MALE"}, )"
                     R"("audioConfig": {"audioEncoding": "MP3", "speakingRate": 1.06}})");
  EXPECT_EQ(post_.calls()[1].options.headers, post_.calls()[0].options.headers);
  EXPECT_EQ(post_.calls()[1].url, post_.calls()[0].url);
}

// The call count runs on through the test: two posts for the repeated 400, then one each for 403
// and 500. The 200 queued behind the 500 would turn that case into a success if other statuses
// were retried too.
TEST_F(GoogleSynthesis, StatusErrorsAfterTheirPosts) {
  post_.push_status(400);
  post_.push_status(400);
  EXPECT_EQ(error_of([&] { vendor_.synthesize("x", "female"); }), "Google Cloud TTS HTTP 400 hatası.");
  EXPECT_EQ(post_.calls().size(), 2u);

  post_.push_status(403);
  EXPECT_EQ(error_of([&] { vendor_.synthesize("x", "female"); }), "Google Cloud TTS HTTP 403 hatası.");
  EXPECT_EQ(post_.calls().size(), 3u);

  post_.push_status(500);
  post_.push_status(200);
  EXPECT_EQ(error_of([&] { vendor_.synthesize("x", "female"); }), "Google Cloud TTS HTTP 500 hatası.");
  EXPECT_EQ(post_.calls().size(), 4u);
}

// Falsy JSON, values that are not objects, a missing or null member, and text that decodes to no
// bytes must all end in the same message, not in a JSON type error.
TEST_F(GoogleSynthesis, AnswersWithoutAudio) {
  const char* bodies[] = {"{}",     "null",  "false",  "0",   "[]",  R"({"audioContent": null})",
                          R"({"audioContent": "  \n "})", R"({"audioContent": ""})", R"({"audioContent": "===="})",
                          "[1]",    "\"QUJD\"", R"({"other": "QUJD"})"};
  for (const char* b : bodies) {
    post_.push_body(b);
    EXPECT_EQ(error_of([&] { vendor_.synthesize("x", ""); }), "Google Cloud TTS boş ses yanıtı döndürdü.") << b;
  }
}

TEST_F(GoogleSynthesis, Base64AsPythonDecodesIt) {
  // The doubled backslashes reach the parser as JSON escapes, so the decoded member really
  // contains line breaks, which the Base64 step has to skip.
  post_.push_body("{\"audioContent\": \" QUJD\\nREVG\\r\\n \"}");
  EXPECT_EQ(vendor_.synthesize("x", "").audio_bytes(), "ABCDEF");

  post_.push_body(R"({"audioContent": "QUJDRA"})");  // padding missing
  EXPECT_THROW(vendor_.synthesize("x", ""), std::invalid_argument);

  // The parser's own exception passes through unwrapped.
  post_.push_body("not json");
  EXPECT_THROW(vendor_.synthesize("x", ""), nlohmann::json::parse_error);

  post_.push_body(R"({"audioContent": "QUJD"})");
  EXPECT_EQ(vendor_.synthesize("x", "").audio_bytes(), "ABC");  // still usable
}

// The text is trimmed and checked before anything is posted.
TEST_F(GoogleSynthesis, BlankTextSendsNothing) {
  EXPECT_EQ(error_of([&] { vendor_.synthesize(" \t ", "female"); }), "TTS metni boş olamaz.");
  EXPECT_TRUE(post_.calls().empty());
}

}  // namespace
}  // namespace qv::voice_vendor
