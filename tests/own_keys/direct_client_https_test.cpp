// The direct provider client over the real HTTP client, against fake provider hosts on
// 127.0.0.1 reached through their real https names (a test CA, CURLOPT_CONNECT_TO).
#include <gtest/gtest.h>

#include "common/json_text.h"
#include "error_text.h"
#include "own_keys/direct_client.h"
#include "support/fake_credman.h"
#include "support/fake_http_server.h"

namespace {

using namespace qv::own_keys;
using qv::test::FakeHttpServer;
using qv::test::message_of;

const qv::test::TestCertificates& provider_certificates() {
  static const qv::test::TestCertificates certs({"api.openai.com", "api.groq.com"});
  return certs;
}

// Stores one key per provider and routes both real host names to local servers, so a test can show
// which host a request reached and which it never touched.
class DirectClientHttps : public testing::Test {
 protected:
  void SetUp() override {
    store_->save_api_key("groq", kGroqKey);
    store_->save_api_key("openai", kOpenAiKey);
  }

  static constexpr const char* kGroqKey = "gsk-live-test-0123456789";
  static constexpr const char* kOpenAiKey = "sk-live-test-9876543210";

  // Members are built from here downwards and destroyed in reverse. The override needs `fake_` to
  // exist, and each route reads the port and CA file of a server declared above it, so reordering
  // these declarations breaks the set-up.
  qv::test::FakeCredentialFacility fake_;
  qv::win::ScopedCredentialOverride use_{fake_};
  std::shared_ptr<WindowsCredentialStore> store_ = std::make_shared<WindowsCredentialStore>();
  FakeHttpServer groq_{FakeHttpServer::Scheme::https, &provider_certificates()};
  FakeHttpServer openai_{FakeHttpServer::Scheme::https, &provider_certificates()};
  qv::http::ScopedTestRouting groq_route_{"api.groq.com", 443, groq_.port(), provider_certificates().ca_file()};
  qv::http::ScopedTestRouting openai_route_{"api.openai.com", 443, openai_.port(), provider_certificates().ca_file()};
};

TEST_F(DirectClientHttps, BothRequestsReachTheProviderHost) {
  groq_.reply("POST", "/openai/v1/audio/transcriptions", 200, R"({"text": " iyi oyun "})", "application/json");
  groq_.reply("POST", "/openai/v1/chat/completions", 200, R"({"choices": [{"message": {"content": "good game"}}]})",
              "application/json");
  // The explicit length of 16 keeps the NUL bytes, at the first of which a plain C string would
  // end.
  std::string wav("RIFF\x24\0\0\0WAVEfmt ", 16);
  // Steps of 7 pass through all 256 byte values, since 7 and 256 share no factor. The body
  // therefore also holds NUL, CR, LF and bytes above 127, which a text-minded form writer would
  // damage.
  for (int i = 0; i < 3000; ++i) wav.push_back(static_cast<char>(i * 7));
  const auto r = ByokDirectClient(store_).transcribe_and_translate_direct("groq", wav, "tr", "en");
  EXPECT_EQ(r.transcript, "iyi oyun");
  EXPECT_EQ(r.translated_text, "good game");

  const auto got = groq_.requests();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& req : got) {
    EXPECT_EQ(req.header("Host"), "api.groq.com");
    EXPECT_EQ(req.header("Authorization"), std::string("Bearer ") + kGroqKey);
  }
  EXPECT_EQ(got[0].path, "/openai/v1/audio/transcriptions");
  // `rfind(text, 0) == 0` tests for a prefix. The boundary after it is left open.
  EXPECT_EQ(got[0].header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_NE(got[0].body.find(wav), std::string::npos) << "the WAV bytes arrive unchanged";
  EXPECT_NE(got[0].body.find("name=\"file\"; filename=\"speech.wav\"\r\nContent-Type: audio/wav"), std::string::npos);
  const auto model = got[0].body.find("name=\"model\""), language = got[0].body.find("name=\"language\""),
             file = got[0].body.find("name=\"file\"");
  // A missing field gives `npos`, the largest position. A missing `model` or `language` therefore
  // fails one of these two comparisons, while a missing `file` is caught by the check above them.
  EXPECT_LT(model, language);
  EXPECT_LT(language, file);
  EXPECT_EQ(got[1].path, "/openai/v1/chat/completions");
  EXPECT_EQ(got[1].header("Content-Type"), "application/json");
  EXPECT_EQ(got[1].body.rfind("{\"model\": \"openai/gpt-oss-20b\", \"temperature\": 0.1, \"messages\": [", 0), 0u);
  EXPECT_EQ(openai_.request_count(), 0u);
}

// A 307 keeps the method and body, so following it would post the text again to the second host.
// The target is an allowed provider with a good answer ready, so only the refusal to follow can
// explain its zero count.
TEST_F(DirectClientHttps, RedirectIsAnErrorAndIsNotFollowed) {
  openai_.reply("POST", "/v1/chat/completions", 307, "", "text/plain",
                {{"Location", "https://api.groq.com/openai/v1/chat/completions"}});
  groq_.reply("POST", "/openai/v1/chat/completions", 200, R"({"choices": [{"message": {"content": "x"}}]})",
              "application/json");
  EXPECT_EQ(message_of<std::runtime_error>([&] { ByokDirectClient(store_).translate_direct("openai", "hi"); }),
            "BYOK sağlayıcı HTTP 307 döndürdü.");
  EXPECT_EQ(openai_.request_count(), 1u);
  EXPECT_EQ(groq_.request_count(), 0u);
}

TEST_F(DirectClientHttps, LoopbackOverrideIsRefusedBeforeAnythingIsSent) {
  FakeHttpServer local(FakeHttpServer::Scheme::https, &provider_certificates());
  local.reply("POST", "/v1/chat/completions", 200, R"({"choices": [{"message": {"content": "x"}}]})");
  // Construction sits outside `message_of`: the override table is accepted here and the refusal
  // must come from the call.
  const ByokDirectClient c(store_, nullptr, {{"openai", {local.url("/v1/chat/completions"), "m"}}});
  EXPECT_EQ(message_of<ByokSecurityError>([&] { c.translate_direct("openai", "hi"); }),
            "BYOK isteği yalnızca resmi sağlayıcı uçlarına (HTTPS) gidebilir; reddedilen host: 127.0.0.1");
  EXPECT_EQ(local.request_count(), 0u);
}

TEST_F(DirectClientHttps, UntrustedCertificateIsATransportErrorWithoutTheKey) {
  groq_.reply("POST", "/openai/v1/chat/completions", 200, R"({"choices": [{"message": {"content": "x"}}]})");
  // The last routing's CA file wins: only the system's CAs, which never signed the fake's certificate.
  qv::http::ScopedTestRouting system_cas("api.groq.com", 443, groq_.port(), "/etc/ssl/certs/ca-certificates.crt");
  // Caught by hand because `message_of` returns only the text, and the error kind matters here
  // too.
  try {
    ByokDirectClient(store_).translate_direct("groq", "hi");
    FAIL() << "an untrusted certificate was accepted";
  } catch (const qv::http::HttpTransportError& e) {
    EXPECT_EQ(e.kind(), qv::http::TransportErrorKind::tls) << e.what();
    EXPECT_EQ(std::string(e.what()).find(kGroqKey), std::string::npos) << e.what();
  }
  // The TLS handshake fails before any HTTP is written, so the server records no request although
  // its reply is ready.
  EXPECT_EQ(groq_.request_count(), 0u);
}

TEST_F(DirectClientHttps, StalledProviderTimesOut) {
  groq_.on("POST", "/openai/v1/chat/completions", [this](const qv::test::RecordedRequest&, httplib::Response& res) {
    groq_.stall(10);
    res.set_content("{}", "application/json");
  });
  try {
    // The last argument lowers the limit from the default 15 seconds to 1, well short of the stall
    // in the handler.
    ByokDirectClient(store_, nullptr, {}, 1.0).translate_direct("groq", "hi");
    FAIL() << "no time-out";
  } catch (const qv::http::HttpTransportError& e) {
    EXPECT_EQ(e.kind(), qv::http::TransportErrorKind::timeout) << e.what();
    EXPECT_EQ(std::string(e.what()).find(kGroqKey), std::string::npos);
  }
}

}  // namespace
