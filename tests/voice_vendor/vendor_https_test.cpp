// The adapters over the real http_post, TLS checked, against a fake vendor on 127.0.0.1 that
// answers for the vendors' own host names.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "common/crypto.h"
#include "error_text.h"
#include "support/fake_tts_vendors.h"
#include "voice_vendor/google_vendor.h"
#include "voice_vendor/openai_vendor.h"
#include "voice_vendor/vendor_factory.h"

namespace qv::voice_vendor {
namespace {

using qv::test::FakeHttpServer;
using qv::test::RecordedRequest;

// One adapter with the exact request it must put on the wire. The fields depend on each other: the
// key in env must also appear in headers and in secret, or the leak checks would search for the
// wrong text.
struct WireCase {
  const char* name;
  std::map<std::string, std::string> env;  // the factory builds the adapter from this alone
  // Expected in the Host header without a port, although the request really goes to the local
  // server.
  const char* host;
  const char* path;
  qv::http::Headers headers;  // as they must arrive, in this order
  // Compared byte for byte, so member order and spacing count.
  const char* body;
  bool json_answer;  // Google answers JSON with Base64 audio; the others stream the audio itself
  // Must not appear in the text of an error.
  const char* secret;
  // The same adapter aimed at the vendor's host over plain http.
  std::function<std::unique_ptr<VoiceVendor>()> make_plain_http;
};

// All bodies come from the same call in speak(), with default rate and pitch. The one voice name
// ends up as itself for Azure, onyx for OpenAI and tr-TR-Wavenet-B for Google.
const WireCase kCases[] = {
    {"azure",
     {{"AZURE_SPEECH_KEY", "AZ-SECRET-1"}, {"AZURE_SPEECH_REGION", "westeurope"}},
     "westeurope.tts.speech.microsoft.com",
     "/cognitiveservices/v1",
     {{"Ocp-Apim-Subscription-Key", "AZ-SECRET-1"},
      {"Content-Type", "application/ssml+xml"},
      {"X-Microsoft-OutputFormat", "audio-24khz-96kbitrate-mono-mp3"},
      {"User-Agent", "QVParlivo/1.0"}},
     "<speak version='1.0' xml:lang='tr-TR'><voice name='tr-TR-AhmetNeural'><prosody rate='+6%' "
     "pitch='+0Hz'>merhaba dünya</prosody></voice></speak>",
     false,
     "AZ-SECRET-1",
     [] {
       // With no provider named, the factory picks Azure, and the endpoint variable replaces the
       // https address it would derive from a region.
       return build_voice_vendor({}, [](const std::string& name) -> std::optional<std::string> {
         if (name == "AZURE_SPEECH_KEY") return "AZ-SECRET-1";
         if (name == "AZURE_SPEECH_ENDPOINT") return "http://westeurope.tts.speech.microsoft.com/cognitiveservices/v1";
         return std::nullopt;
       });
     }},
    {"openai",
     {{"QV_TTS_PROVIDER", "openai"}, {"OPENAI_API_KEY", "sk-OA-SECRET-2"}},
     "api.openai.com",
     "/v1/audio/speech",
     {{"Authorization", "Bearer sk-OA-SECRET-2"}, {"Content-Type", "application/json"}, {"User-Agent", "QVParlivo/1.0"}},
     R"({"model": "tts-1", "input": "merhaba dünya", "voice": "onyx", "response_format": "mp3", "speed": 1.14})",
     false,
     "sk-OA-SECRET-2",
     [] { return std::make_unique<OpenAiVoiceVendor>("sk-OA-SECRET-2", "tts-1", "onyx", "http://api.openai.com/v1/audio/speech"); }},
    {"google",
     {{"QV_TTS_PROVIDER", "google"}, {"QV_GOOGLE_TTS_API_KEY", "G-SECRET-3"}},
     "texttospeech.googleapis.com",
     "/v1/text:synthesize",
     {{"X-Goog-Api-Key", "G-SECRET-3"}, {"Content-Type", "application/json"}, {"User-Agent", "QVParlivo/1.0"}},
     R"({"input": {"text": "merhaba dünya"}, "voice": {"languageCode": "tr-TR", "name": "tr-TR-Wavenet-B"}, )"
     R"("audioConfig": {"audioEncoding": "MP3", "speakingRate": 1.06}})",
     true,
     "G-SECRET-3",
     [] {
       return std::make_unique<GoogleCloudVoiceVendor>("G-SECRET-3", "wavenet",
                                                       "http://texttospeech.googleapis.com/v1/text:synthesize");
     }},
};

class VendorOverHttps : public ::testing::TestWithParam<WireCase> {
 protected:
  // Passes no arguments, so provider, key and region have to come from the row's variables. The
  // lambda owns a copy of the map.
  std::unique_ptr<VoiceVendor> build() const {
    const auto env = GetParam().env;
    return build_voice_vendor({}, [env](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
  }
  TtsSynthesisResult speak(VoiceVendor& vendor) const { return vendor.synthesize("merhaba dünya", "tr-TR-AhmetNeural"); }

  void expect_no_secret(const std::string& text) const {
    EXPECT_EQ(text.find(GetParam().secret), std::string::npos) << text;
  }

  // Presents certificates from the test authority that the routing makes the client trust.
  FakeHttpServer server_{FakeHttpServer::Scheme::https, &qv::test::vendor_certificates()};
};

TEST_P(VendorOverHttps, SendsExactlyWhatTheVendorExpectsAndReadsTheWholeAnswer) {
  const WireCase& c = GetParam();
  // The pattern i * 7 % 251 includes zero bytes and values above 127, so text handling would
  // damage it. It repeats every 251 bytes, which does not line up with the 1000 used for the reply
  // or with 4096-byte reads, so a lost or swapped piece shows.
  std::string audio(10000, '\0');
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 7 % 251);
  // The handler refers to locals of this test; they stay alive because synthesize has finished
  // before the test returns.
  server_.on("POST", c.path, [&](const RecordedRequest&, httplib::Response& res) {
    if (c.json_answer) {
      server_.reply_chunked(res, R"({"audioContent": ")" + qv::base64_encode(audio) + R"("})", 1000, 0, "application/json");
    } else {
      server_.reply_chunked(res, audio, 1000, 0, "audio/mpeg");
    }
  });
  // Has to exist before speak() and stay in scope during it, since it leads the vendor's host name
  // to the local server.
  qv::test::VendorRouting routing(server_);
  auto vendor = build();
  const TtsSynthesisResult r = speak(*vendor);
  EXPECT_EQ(r.audio_bytes(), audio);

  // Guards the access to the first request below and rules out a second attempt.
  ASSERT_EQ(server_.request_count(), 1u);
  const RecordedRequest req = server_.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, c.path);  // nothing in the query, Google's key least of all
  EXPECT_EQ(req.header("Host"), c.host);
  EXPECT_EQ(req.body, c.body);
  // Our headers arrive with their values and in their order, whatever the client adds.
  std::vector<std::string> ours;
  // Walks the headers in arrival order and skips those the client added. A header sent twice would
  // be listed twice and fail the final comparison.
  for (const auto& [name, value] : req.headers) {
    for (const auto& [want_name, want_value] : c.headers) {
      if (name != want_name) continue;
      EXPECT_EQ(value, want_value) << name;
      ours.push_back(name);
    }
  }
  std::vector<std::string> want;
  for (const auto& h : c.headers) want.push_back(h.first);
  EXPECT_EQ(ours, want);
}

// A 307 asks for the same POST again, body included, at the new address. The second server would
// answer 200, so following it would show both as a missing error and as a request counted there.
TEST_P(VendorOverHttps, RedirectIsNotFollowed) {
  const WireCase& c = GetParam();
  FakeHttpServer elsewhere(FakeHttpServer::Scheme::https, &qv::test::vendor_certificates());
  elsewhere.reply("POST", "/stolen", 200, "audio", "audio/mpeg");
  server_.reply("POST", c.path, 307, "", "text/plain", {{"Location", elsewhere.url("/stolen")}});
  qv::test::VendorRouting routing(server_);
  auto vendor = build();
  const std::string error = test::error_of([&] { speak(*vendor); });
  // Only the common tail is searched for, because the start of the message differs by vendor.
  EXPECT_NE(error.find(" HTTP 307 hatası."), std::string::npos) << error;
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_EQ(server_.request_count(), 1u);
}

// A working plain server stands ready to answer 200, so the error cannot come from a failed
// connection. Both counts at zero show that the key never left over either scheme.
TEST_P(VendorOverHttps, PlainHttpToTheVendorIsRefusedBeforeConnecting) {
  FakeHttpServer plain(FakeHttpServer::Scheme::http);
  plain.reply("POST", GetParam().path, 200, "audio", "audio/mpeg");
  qv::test::VendorRouting routing(server_, &plain);
  auto vendor = GetParam().make_plain_http();
  try {
    speak(*vendor);
    ADD_FAILURE() << "plain http was not refused";
  } catch (const qv::http::HttpTransportError& e) {
    EXPECT_EQ(e.kind(), qv::http::TransportErrorKind::refused_url);
    expect_no_secret(e.what());
  }
  EXPECT_EQ(plain.request_count(), 0u);
  EXPECT_EQ(server_.request_count(), 0u);
}

// The certificate names the right hosts and differs only in its issuer, so a client that compared
// host names alone would accept it.
TEST_P(VendorOverHttps, CertificateOfAnotherAuthorityIsATransportError) {
  const qv::test::TestCertificates other_ca(
      {"localhost", qv::test::kAzureTestHost, qv::test::kOpenAiHost, qv::test::kGoogleTtsHost});
  FakeHttpServer impostor(FakeHttpServer::Scheme::https, &other_ca);
  impostor.reply("POST", GetParam().path, 200, "audio", "audio/mpeg");
  // Sends the vendor's traffic to the impostor in place of server_.
  qv::test::VendorRouting routing(impostor);  // still trusting only the vendor CA
  auto vendor = build();
  try {
    speak(*vendor);
    ADD_FAILURE() << "an untrusted certificate was accepted";
  } catch (const qv::http::HttpTransportError& e) {
    EXPECT_EQ(e.kind(), qv::http::TransportErrorKind::tls) << e.what();
    expect_no_secret(e.what());
  }
  // The handshake fails before any HTTP is sent, so neither key nor text reaches the impostor.
  EXPECT_EQ(impostor.request_count(), 0u);
}

// The server puts the key into its own error body; the message may give the status but must not
// quote that body.
TEST_P(VendorOverHttps, StatusErrorTextsCarryNoSecret) {
  server_.reply("POST", GetParam().path, 401, std::string("bad key ") + GetParam().secret, "text/plain");
  qv::test::VendorRouting routing(server_);
  auto vendor = build();
  const std::string error = test::error_of([&] { speak(*vendor); });
  EXPECT_NE(error.find(" HTTP 401 hatası."), std::string::npos) << error;
  expect_no_secret(error);
}

// Runs every test above once per row, with the row's name as suffix, so a failure names its
// vendor.
INSTANTIATE_TEST_SUITE_P(Vendors, VendorOverHttps, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::voice_vendor
