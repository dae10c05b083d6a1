/*
 * Pins down what AzureSpeechVoiceVendor builds, accepts and sends. The SSML tests compare
 * build_ssml with whole literal documents, covering escaping, defaults and the language tag taken
 * from the voice name. The construction test covers the order of the checks and how the settings
 * are tidied. The synthesis test then scripts an HTTP answer and compares the recorded request
 * with build_ssml's own output, so it leans on the SSML tests for the document's exact form.
 */
#include <gtest/gtest.h>

#include "error_text.h"

#include <cmath>

#include "support/fake_tts_vendors.h"
#include "voice_vendor/azure_vendor.h"

namespace qv::voice_vendor {
namespace {

using test::error_of;
using test::invalid_argument_of;

// Built once, on first use, and shared by the SSML tests. It is const, and each test passes all
// that build_ssml needs as arguments.
const AzureSpeechVoiceVendor& adapter() {
  static const AzureSpeechVoiceVendor a("key", "westeurope");
  return a;
}

TEST(AzureSsml, EscapesBodyAndAttributesAsXmlDoes) {
  // In the body only &, < and > are replaced and quotes stay as they are. The attributes are
  // delimited by single quotes, so there both kinds of quote are escaped too, as the x'"y pitch
  // below shows.
  EXPECT_EQ(adapter().build_ssml("a & b <c> 'd' \"e\"", "tr-TR-AhmetNeural", "+6%", "+0Hz"),
            "<speak version='1.0' xml:lang='tr-TR'><voice name='tr-TR-AhmetNeural'><prosody rate='+6%' "
            "pitch='+0Hz'>a &amp; b &lt;c&gt; 'd' \"e\"</prosody></voice></speak>");
  // The tag takes the voice untrimmed; the name is trimmed.
  EXPECT_EQ(adapter().build_ssml("  çalış ğü  ", " nb-NO-FinnNeural ", " +6% ", "x'\"y"),
            "<speak version='1.0' xml:lang=' nb-NO'><voice name='nb-NO-FinnNeural'><prosody rate='+6%' "
            "pitch='x&apos;&quot;y'>çalış ğü</prosody></voice></speak>");
}

TEST(AzureSsml, MissingPartsTakeTheirDefaults) {
  // An empty voice gives both the default name and the en-US tag; an empty rate and pitch become
  // 0% and 0Hz.
  EXPECT_EQ(adapter().build_ssml("hi", "", "", ""),
            "<speak version='1.0' xml:lang='en-US'><voice name='en-US-AndrewMultilingualNeural'><prosody rate='0%' "
            "pitch='0Hz'>hi</prosody></voice></speak>");
  // A rate of blanks is not missing: it is sent empty.
  EXPECT_NE(adapter().build_ssml("hi", "tr", "   ", "").find("<voice name='tr'><prosody rate='' pitch='0Hz'>"),
            std::string::npos);
}

TEST(AzureSsml, LanguageTagFromTheVoiceName) {
  // The tag is the first two dash-separated parts, if both hold something: "tr-TR-AhmetNeural"
  // gives "tr-TR". "tr" has no second part, "-TR-X" an empty first and "tr--X" an empty second, so
  // they fall back to en-US. The last case comes back unescaped, as escaping is left to
  // build_ssml.
  const std::pair<const char*, const char*> cases[] = {
      {"tr-TR-AhmetNeural", "tr-TR"}, {"zh-CN-XiaoxiaoNeural", "zh-CN"}, {"nb-NO-FinnNeural", "nb-NO"},
      {"tr", "en-US"},                {"-TR-X", "en-US"},               {"tr--X", "en-US"},
      {"", "en-US"},                  {"x'y-Z<-Q", "x'y-Z<"},
  };
  for (const auto& [voice, tag] : cases) EXPECT_EQ(AzureSpeechVoiceVendor::_infer_xml_lang(voice), tag) << voice;
  // A tag taken from an odd voice name cannot leave its attribute.
  EXPECT_EQ(adapter().build_ssml("t", "x'y-Z<-Q", "+6%", "+0Hz"),
            "<speak version='1.0' xml:lang='x&apos;y-Z&lt;'><voice name='x&apos;y-Z&lt;-Q'><prosody rate='+6%' "
            "pitch='+0Hz'>t</prosody></voice></speak>");
}

TEST(AzureConstruction, ChecksInOrderAndSettlesFields) {
  // Finite values below one second, zero and negatives included, are raised to 1.0 rather than
  // refused.
  EXPECT_EQ(AzureSpeechVoiceVendor("k", "r", "", "", 0).timeout_seconds(), 1.0);
  EXPECT_EQ(AzureSpeechVoiceVendor("k", "r", "", "", -3).timeout_seconds(), 1.0);
  EXPECT_EQ(AzureSpeechVoiceVendor("k", "r", "", "", 0.5).timeout_seconds(), 1.0);
  // The time-out may also come as text; blanks around the number are dropped, as the next line
  // shows.
  EXPECT_EQ(AzureSpeechVoiceVendor("k", "r", "", "", "20").timeout_seconds(), 20.0);
  EXPECT_EQ(AzureSpeechVoiceVendor("k", "r", "", "", " 2.5 ").timeout_seconds(), 2.5);
  // The time-out is read before the key is checked, the key before the region.
  EXPECT_EQ(invalid_argument_of([] { AzureSpeechVoiceVendor("", "", "", "", "abc"); }),
            "could not convert string to float: 'abc'");
  // No finite bound, no transfer: NaN and infinities are refused like any other bad number.
  EXPECT_EQ(invalid_argument_of([] { AzureSpeechVoiceVendor("k", "r", "", "", std::nan("")); }),
            "time-out must be a finite number of seconds");
  // Minus infinity is refused and not raised to 1.0 like -3, so the finite check comes before the
  // lower bound.
  EXPECT_EQ(invalid_argument_of([] { AzureSpeechVoiceVendor("k", "r", "", "", "-inf"); }),
            "time-out must be a finite number of seconds");
  // Key and region are both unusable here, and the key's message is the one reported.
  EXPECT_EQ(invalid_argument_of([] { AzureSpeechVoiceVendor(" ", ""); }), "Azure Speech için AZURE_SPEECH_KEY gereklidir.");
  EXPECT_EQ(invalid_argument_of([] { AzureSpeechVoiceVendor("k", "  "); }), "Azure Speech için AZURE_SPEECH_REGION gereklidir.");
  // An endpoint of blanks counts as none, so the region is still required. With a real endpoint,
  // as in overridden below, the region may be empty.
  EXPECT_EQ(invalid_argument_of([] { AzureSpeechVoiceVendor("k", "", "   "); }), "Azure Speech için AZURE_SPEECH_REGION gereklidir.");

  // Only key and region are given, so this shows the defaults: an endpoint built from the trimmed
  // region, the mp3 output format and 12 seconds.
  const AzureSpeechVoiceVendor regional(" k ", " westeurope ");
  EXPECT_EQ(regional.region(), "westeurope");
  EXPECT_EQ(regional.endpoint(), "https://westeurope.tts.speech.microsoft.com/cognitiveservices/v1");
  EXPECT_EQ(regional.output_format(), "audio-24khz-96kbitrate-mono-mp3");
  EXPECT_EQ(regional.timeout_seconds(), 12.0);
  EXPECT_EQ(regional.provider_name(), "azure");

  const AzureSpeechVoiceVendor overridden("k", "", "  https://speech.example/tts?x=1  ", " riff-16khz ");
  EXPECT_EQ(overridden.endpoint(), "https://speech.example/tts?x=1");
  EXPECT_EQ(overridden.region(), "");
  EXPECT_EQ(overridden.output_format(), "riff-16khz");
}

TEST(AzureSynthesis, SendsTheDocumentAndReportsTheVoiceAsPassed) {
  qv::test::ScriptedHttpPost post;
  AzureSpeechVoiceVendor vendor(" the-key ", "westeurope", "", "riff-24khz-16bit-mono-pcm", 7);
  // The answer has to be queued before synthesize runs, since the call uses it up; the second call
  // below queues its own.
  post.push_body("audio");
  const TtsSynthesisResult r = vendor.synthesize("  a < b  ", "");
  // The result repeats the caller's voice, even though the document sent names the default one.
  EXPECT_EQ(r.voice(), "");
  EXPECT_EQ(r.media_format(), "mp3");  // whatever the output format says

  ASSERT_EQ(post.calls().size(), 1u);
  const auto& call = post.calls()[0];
  EXPECT_EQ(call.url, "https://westeurope.tts.speech.microsoft.com/cognitiveservices/v1");
  const qv::http::Headers expected = {{"Ocp-Apim-Subscription-Key", "the-key"},
                                      {"Content-Type", "application/ssml+xml"},
                                      {"X-Microsoft-OutputFormat", "riff-24khz-16bit-mono-pcm"},
                                      {"User-Agent", "QVParlivo/1.0"}};
  EXPECT_EQ(call.options.headers, expected);
  EXPECT_FALSE(call.options.json_body);
  // The text is trimmed before the document is built. synthesize passes +6% and +0Hz itself, so
  // build_ssml's own 0% and 0Hz do not come into play.
  EXPECT_EQ(call.options.data, vendor.build_ssml("a < b", "", "+6%", "+0Hz"));
  EXPECT_EQ(call.options.timeout, 7.0);

  post.push_body("audio");
  // The blanks around the voice survive in the result, although build_ssml trims them for the
  // voice name.
  EXPECT_EQ(vendor.synthesize("x", " tr-TR-EmelNeural ").voice(), " tr-TR-EmelNeural ");
}

}  // namespace
}  // namespace qv::voice_vendor
