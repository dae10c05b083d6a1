// What the Azure and OpenAI adapters share: the streamed exchange, its timing and its release.
#include <gtest/gtest.h>

#include "error_text.h"

#include <functional>
#include <memory>

#include "support/fake_tts_vendors.h"
#include "voice_vendor/azure_vendor.h"
#include "voice_vendor/openai_vendor.h"

namespace qv::voice_vendor {
namespace {

using test::error_of;
using test::invalid_argument_of;

using qv::test::ScriptedHttpPost;
using qv::test::ScriptedReply;

// What differs between the adapters in the shared tests. A test that needs another difference
// should get a field here, not a branch on the name.
struct StreamedVendor {
  // Also the expected provider() and the suffix of the test name, so it has to stay a valid
  // GoogleTest name.
  const char* name;
  // A function instead of an object, so each test starts with an adapter of its own.
  std::function<std::unique_ptr<VoiceVendor>()> make;
  // In sending order; the test compares them by index.
  std::vector<const char*> header_names;
  const char* status_prefix;
  const char* empty_text;
};

const StreamedVendor kVendors[] = {
    {"azure",
     [] { return std::make_unique<AzureSpeechVoiceVendor>("az-key", "westeurope"); },
     {"Ocp-Apim-Subscription-Key", "Content-Type", "X-Microsoft-OutputFormat", "User-Agent"},
     "Azure Speech TTS HTTP ",
     "Azure Speech boş ses yanıtı döndürdü."},
    {"openai",
     [] { return std::make_unique<OpenAiVoiceVendor>("oa-key"); },
     {"Authorization", "Content-Type", "User-Agent"},
     "OpenAI TTS HTTP ",
     "OpenAI TTS boş ses yanıtı döndürdü."},
};

// The three delays are for the post, each piece and the release. They differ so that a sum shows
// which steps were counted.
class StreamedVendorTest : public ::testing::TestWithParam<StreamedVendor> {
 protected:
  qv::FakeClock clock_;
  qv::ScopedClockOverride clock_override_{clock_};
  ScriptedHttpPost post_{&clock_, {0.010, 0.020, 0.005}};
};

// Empty pieces take time but do not count as first audio: ttfb is 10 + 20 + 20 = 50, reached at
// "ab". The total is 10 + 4 * 20 + 5 = 95, so it is read after the release.
TEST_P(StreamedVendorTest, PiecesJoinWithTimingsOfTheFirstPieceAndTheRelease) {
  auto vendor = GetParam().make();
  post_.push({200, {"", "ab", "", "cd"}, {}});
  const TtsSynthesisResult r = vendor->synthesize("merhaba", "tr-TR-AhmetNeural");
  EXPECT_EQ(r.audio_bytes(), "abcd");
  EXPECT_EQ(r.media_format(), "mp3");
  EXPECT_EQ(r.provider(), GetParam().name);
  // 10 ms at the post, 20 ms before each of the four pieces, 5 ms at the release.
  EXPECT_EQ(r.ttfb_ms(), 50.0);
  EXPECT_EQ(r.total_ms(), 95.0);
  EXPECT_EQ(post_.releases(), 1);

  ASSERT_EQ(post_.calls().size(), 1u);
  const auto& options = post_.calls()[0].options;
  // Must hold before the loop, which indexes both lists by the size of one.
  ASSERT_EQ(options.headers.size(), GetParam().header_names.size());
  for (size_t i = 0; i < options.headers.size(); ++i) EXPECT_EQ(options.headers[i].first, GetParam().header_names[i]);
  EXPECT_EQ(options.headers.back().second, "QVParlivo/1.0");
  EXPECT_TRUE(options.stream);
  EXPECT_EQ(options.timeout, 12.0);
}

// Only 200 is accepted; even 204 is an error. Each refused reply is still released, hence four
// releases and no read.
TEST_P(StreamedVendorTest, StatusErrorNeverReadsTheBody) {
  auto vendor = GetParam().make();
  for (int status : {401, 429, 500, 204}) {
    post_.push({status, {"secret body"}, {}});
    EXPECT_EQ(error_of([&] { vendor->synthesize("merhaba", "nova"); }),
              GetParam().status_prefix + std::to_string(status) + " hatası.");
  }
  EXPECT_EQ(post_.reads(), 0);
  EXPECT_EQ(post_.releases(), 4);
}

// A body without pieces and one with only empty pieces give the same error. The release count is
// cumulative, so each failure must add exactly one.
TEST_P(StreamedVendorTest, FailuresAfterThePostReleaseOnceAndPassUnchanged) {
  auto vendor = GetParam().make();
  post_.push({200, {}, {}});
  post_.push({200, {"", ""}, {}});
  EXPECT_EQ(error_of([&] { vendor->synthesize("merhaba", ""); }), GetParam().empty_text);
  EXPECT_EQ(error_of([&] { vendor->synthesize("merhaba", ""); }), GetParam().empty_text);
  EXPECT_EQ(post_.releases(), 2);

  post_.push({200, {"ab", "cd"}, 1});
  // EXPECT_THROW checks the type alone. The inner catch compares the text and rethrows, so that
  // both are checked.
  EXPECT_THROW(
      {
        try {
          vendor->synthesize("merhaba", "");
        } catch (const qv::http::HttpTransportError& e) {
          EXPECT_STREQ(e.what(), "scripted broken read");
          throw;
        }
      },
      qv::http::HttpTransportError);
  EXPECT_EQ(post_.releases(), 3);

  // The adapter stays usable.
  post_.push({200, {"ok"}, {}});
  EXPECT_EQ(vendor->synthesize("merhaba", "").audio_bytes(), "ok");
}

TEST_P(StreamedVendorTest, BlankTextSendsNothing) {
  auto vendor = GetParam().make();
  // The last entry is a multi-byte UTF-8 blank, so trimming ASCII whitespace alone would not pass.
  for (const char* text : {"", "  \t\n", "\xe3\x80\x80"}) {
    try {
      vendor->synthesize(text, "nova");
      ADD_FAILURE() << "no error for blank text";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "TTS metni boş olamaz.");
    }
  }
  EXPECT_TRUE(post_.calls().empty());
}

TEST_P(StreamedVendorTest, LargeBodyArrivesInPiecesOfAtMost4096Bytes) {
  auto vendor = GetParam().make();
  const std::string big(10000, 'x');
  post_.push({200, {big}, {}});
  EXPECT_EQ(vendor->synthesize("merhaba", "").audio_bytes(), big);
  // The read that finds the end is counted here, although it adds no time in the timing test
  // above.
  EXPECT_EQ(post_.reads(), 4);  // 4096 + 4096 + 1808, then the end
}

INSTANTIATE_TEST_SUITE_P(Vendors, StreamedVendorTest, ::testing::ValuesIn(kVendors),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::voice_vendor
