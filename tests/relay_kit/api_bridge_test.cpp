#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "common/crypto.h"
#include "common/http.h"
#include "relay_kit/api_bridge.h"
#include "support/fake_dpapi.h"
#include "support/fake_product_server.h"

namespace rk = qv::relay_kit;
using qv::test::FakeProductServer;
using json = nlohmann::ordered_json;

namespace {

const std::string kEmail = "ayse@example.com";
const std::string kPassword = "Gizli-Parola-42";

class ApiBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.add_user(kEmail, kPassword, "Ayşe");
    dir_ = std::filesystem::temp_directory_path() / ("qv_api_" + qv::uuid4_hex());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  rk::ClientApiBridge bridge(rk::ServerTimeouts t = {2.0, 2.0}) {
    return rk::ClientApiBridge(server_.base_url() + "/", "1.2.0", t);
  }
  rk::DeviceIdentityPtr identity(const std::string& scope = "") {
    return qv::hardware_identity::load_or_create_device_identity(dir_.string(),
                                                                 scope.empty() ? std::nullopt : std::optional(scope));
  }

  FakeProductServer server_;
  qv::test::ScopedFakeDpapi dpapi_;
  std::filesystem::path dir_;
};

template <typename Fn>
rk::TransportError::Kind transport_kind(Fn fn) {
  try {
    fn();
  } catch (const rk::TransportError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no TransportError";
  return rk::TransportError::Kind::BadReply;
}

}  // namespace

TEST_F(ApiBridgeTest, ConstructionSendsNothingAndTrimsTheAddress) {
  rk::ClientApiBridge b("  " + server_.base_url() + "//  ");
  EXPECT_EQ(b.server_url(), server_.base_url());
  EXPECT_EQ(b.app_version(), rk::CLIENT_APP_VERSION);
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(ApiBridgeTest, SignInRefreshContextAndSignOut) {
  auto b = bridge();
  json login = b.login(kEmail, kPassword);
  EXPECT_EQ(login["user"]["email"], kEmail);
  const std::string token = login["session_token"], refresh = login["refresh_token"];
  auto req = server_.requests_to("/api/v2/auth/login").at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(json::parse(req.body), (json{{"email", kEmail}, {"password", kPassword}}));
  EXPECT_EQ(req.header("X-Client-Version"), "1.2.0");

  json ctx = b.get_session_context(token);
  EXPECT_EQ(ctx["user"]["email"], kEmail);
  EXPECT_EQ(ctx["quota"]["limit_minutes"], 60.0);
  EXPECT_EQ(server_.requests_to("/api/v2/session/context").at(0).header("Authorization"), "Bearer " + token);

  json again = b.refresh_session(refresh);
  EXPECT_NE(again["session_token"], token);
  EXPECT_THROW(b.refresh_session(refresh), rk::ApiClientError);  // rotated

  b.logout(again["session_token"]);
  try {
    b.get_session_context(again["session_token"]);
    FAIL();
  } catch (const rk::ApiClientError& e) {
    EXPECT_EQ(e.status_code(), 401);
    EXPECT_EQ(e.detail(), "Oturum geçersiz veya süresi doldu.");
  }
  // No credential ever rides in a URL.
  for (const auto& r : server_.requests()) {
    EXPECT_EQ(r.target.find(token), std::string::npos) << r.target;
    EXPECT_EQ(r.target.find(kPassword), std::string::npos) << r.target;
  }
}

TEST_F(ApiBridgeTest, BootstrapAndAccountCalls) {
  auto b = bridge();
  json boot = b.get_bootstrap();
  for (const char* k : {"min_client_version", "latest_client_version", "download_url", "discord_invite_url",
                        "active_terms_version", "terms_summary", "terms_policy_sha256", "privacy_policy_sha256",
                        "announcements", "feature_kill_switches"}) {
    EXPECT_TRUE(boot.contains(k)) << k;
  }
  rk::RegisterAccountRequest reg;
  reg.email = "yeni@example.com";
  reg.password = "Parola-1234";
  reg.referral_code = "REFU1";
  reg.accept_terms = reg.acknowledge_privacy = reg.confirm_adult_18 = true;
  EXPECT_EQ(b.register_account(reg)["message"], "Kayıt alındı, e-postanızı doğrulayın.");
  json sent = json::parse(server_.requests_to("/api/v2/auth/register").at(0).body);
  EXPECT_FALSE(sent.contains("nickname"));
  EXPECT_FALSE(sent.contains("terms_policy_sha256"));
  EXPECT_EQ(sent["referral_code"], "REFU1");
  EXPECT_EQ(sent["marketing_email_opt_in"], false);

  EXPECT_EQ(b.verify_email("verify-yeni@example.com")["message"], "E-posta doğrulandı.");
  EXPECT_EQ(b.resend_verification("yeni@example.com")["message"], "Doğrulama kodu gönderildi.");
  EXPECT_EQ(b.request_password_reset(kEmail)["message"], "Sıfırlama bağlantısı gönderildi.");
  EXPECT_EQ(b.confirm_password_reset("reset-" + kEmail, "Yeni-Parola-1")["message"], "Parola güncellendi.");
  EXPECT_EQ(server_.password_of(kEmail), "Yeni-Parola-1");

  auto [token, refresh] = server_.open_session(kEmail);
  EXPECT_EQ(b.change_password(token, "Yeni-Parola-1", "Son-Parola-2")["message"], "Parola değiştirildi.");
  EXPECT_EQ(b.get_referral_summary(token)["code"], "REFu1");

  json ticket = b.create_support_ticket(token, "bug", "Ses yok", "Mikrofon çalışmıyor")["ticket"];
  json replied = b.reply_support_ticket(token, ticket["id"], "Hâlâ aynı")["ticket"];
  EXPECT_EQ(replied["messages"].size(), 2u);
  EXPECT_EQ(b.list_support_tickets(token)["tickets"].size(), 1u);
  // A hostile ticket id stays data in the body; the path is fixed.
  EXPECT_THROW(b.reply_support_ticket(token, "../../admin?x=1", "x"), rk::ApiClientError);
  EXPECT_EQ(server_.requests().back().path, "/api/v2/support/tickets/reply");

  json deletion = b.request_account_deletion(token);
  EXPECT_EQ(deletion["confirm_phrase"], "HESABIMI SIL");
  EXPECT_EQ(b.confirm_account_deletion(token, "HESABIMI SIL", false)["message"], "Hesap silindi.");
  EXPECT_EQ(server_.deleted_users(), std::vector<std::string>{kEmail});
}

TEST_F(ApiBridgeTest, GoogleSignInChecksTheVerifier) {
  auto b = bridge();
  const std::string verifier = qv::token_urlsafe(32);
  const std::string challenge = qv::base64url_encode(qv::sha256(verifier));
  std::string start = b.google_oauth_start_url("flow-1", challenge);
  EXPECT_EQ(server_.requests().size(), 0u);  // made locally
  ASSERT_EQ(start.rfind(server_.base_url() + "/api/v2/auth/google/start?", 0), 0u) << start;
  // The browser step.
  qv::http::Request open;
  open.url = start;
  EXPECT_EQ(qv::http::send(open).status_code, 200);

  EXPECT_EQ(b.poll_google_oauth("flow-1", verifier)["status"], "pending");
  EXPECT_THROW(b.poll_google_oauth("flow-1", "wrong-verifier"), rk::ApiClientError);
  server_.complete_google_flow("flow-1", kEmail);
  json done = b.poll_google_oauth("flow-1", verifier);
  EXPECT_EQ(done["status"], "ok");
  EXPECT_FALSE(done["session_token"].get<std::string>().empty());
  EXPECT_EQ(done["user"]["email"], kEmail);
}

TEST_F(ApiBridgeTest, RefusalsBecomeTypedErrors) {
  auto b = bridge();
  struct Case {
    int status;
    std::string body, content_type;
    int want_status;
    std::string want_detail;
  };
  const Case cases[] = {
      {409, R"({"detail": "Bu cihaz başka bir hesaba bağlı."})", "application/json", 409, "Bu cihaz başka bir hesaba bağlı."},
      {429, R"({"detail": "Kota doldu."})", "application/json", 429, "Kota doldu."},
      {426, R"({"detail": "Güncelleme gerekli."})", "application/json", 426, "Güncelleme gerekli."},
      {428, R"({"detail": "Koşulları kabul edin."})", "application/json", 428, "Koşulları kabul edin."},
      {500, "<html><body>Internal Server Error</body></html>", "text/html", 500, "Sunucu hatası (HTTP 500)."},
      {422, R"({"detail": [{"msg": "email eksik"}, {"msg": "parola kısa"}]})", "application/json", 422,
       "email eksik; parola kısa"},
      {503, R"({"message": "Bakımdayız."})", "application/json", 503, "Bakımdayız."},
      {500, "{\"detail\": " + std::string(100000, '[') + std::string(100000, ']') + "}", "application/json", 500,
       "Sunucu hatası (HTTP 500)."},
  };
  for (const auto& c : cases) {
    server_.fail("/api/v2/bootstrap", {c.status, c.body, c.content_type});
    try {
      b.get_bootstrap();
      ADD_FAILURE() << c.status;
    } catch (const rk::UpgradeRequiredError& e) {
      EXPECT_EQ(c.want_status, 426);
      EXPECT_EQ(e.detail(), c.want_detail);
    } catch (const rk::TermsRequiredError& e) {
      EXPECT_EQ(c.want_status, 428);
      EXPECT_EQ(e.detail(), c.want_detail);
    } catch (const rk::ApiClientError& e) {
      EXPECT_EQ(e.status_code(), c.want_status);
      EXPECT_NE(c.want_status, 426);
      EXPECT_NE(c.want_status, 428);
      EXPECT_EQ(e.detail(), c.want_detail);
    }
  }
  try {
    b.login(kEmail, "yanlış-" + kPassword);
    FAIL();
  } catch (const rk::ApiClientError& e) {
    EXPECT_EQ(e.status_code(), 401);
    EXPECT_EQ(std::string(e.what()).find(kPassword), std::string::npos);
  }
}

TEST_F(ApiBridgeTest, TransportFailures) {
  FakeProductServer::Fault drop;
  drop.drop_connection = true;
  server_.fail("/api/v2/bootstrap", drop);
  EXPECT_EQ(transport_kind([&] { bridge().get_bootstrap(); }), rk::TransportError::Kind::ConnectionError);

  server_.fail("/api/v2/bootstrap", {200, "[1, 2]"});
  EXPECT_EQ(transport_kind([&] { bridge().get_bootstrap(); }), rk::TransportError::Kind::BadReply);
  server_.fail("/api/v2/bootstrap", {200, "not json", "text/plain"});
  EXPECT_EQ(transport_kind([&] { bridge().get_bootstrap(); }), rk::TransportError::Kind::BadReply);
  server_.fail("/api/v2/bootstrap", {200, std::string(qv::http::kDefaultMaxReplyBytes + 1, ' ')});
  EXPECT_EQ(transport_kind([&] { bridge().get_bootstrap(); }), rk::TransportError::Kind::BadReply);
  // 200 KB of brackets used to overflow the stack while the value was built.
  server_.fail("/api/v2/bootstrap", {200, "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}"});
  EXPECT_EQ(transport_kind([&] { bridge().get_bootstrap(); }), rk::TransportError::Kind::BadReply);
  server_.fail("/api/v2/auth/login", {200, R"({"session_token": "s", "refresh_token": ""})"});
  EXPECT_EQ(transport_kind([&] { bridge().login(kEmail, kPassword); }), rk::TransportError::Kind::BadReply);

  FakeProductServer::Fault slow;
  slow.delay_s = 1.5;
  server_.fail("/api/v2/bootstrap", slow);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(transport_kind([&] { bridge({0.5, 0.5}).get_bootstrap(); }), rk::TransportError::Kind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1400));

  server_.clear_faults();
  int port = server_.http().port();
  rk::ClientApiBridge nowhere("http://127.0.0.1:" + std::to_string(port == 1 ? 2 : 1));
  EXPECT_EQ(transport_kind([&] { nowhere.get_bootstrap(); }), rk::TransportError::Kind::ConnectionError);
}

TEST_F(ApiBridgeTest, PlainHttpToARemoteHostSendsNothing) {
  qv::http::ScopedTestRouting routing("qv.example", 80, server_.http().port(), "");
  for (const char* base : {"http://qv.example", "http://qv.example:80/api", "ftp://qv.example", "qv.example",
                           "https://user:pw@qv.example"}) {
    rk::ClientApiBridge b(base);
    EXPECT_EQ(transport_kind([&] { b.login(kEmail, kPassword); }), rk::TransportError::Kind::ConnectionError) << base;
    try {
      b.login(kEmail, kPassword);
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).find(kPassword), std::string::npos);
    }
  }
  EXPECT_EQ(server_.requests().size(), 0u);
}

// A query or fragment anywhere in the base would swallow the routes (and a fragment sends every
// call, the password included, to the base path itself).
TEST_F(ApiBridgeTest, ABaseAddressWithAQueryOrFragmentSendsNothing) {
  const std::string base = server_.base_url();
  for (const std::string& bad : {base + "/b?k=1", base + "/b#x", base + "?k=1", base + "#k=1", base + "/b?",
                                 base + "/b#", base + "/b/?k=1/c"}) {
    SCOPED_TRACE(bad);
    rk::ClientApiBridge b(bad);
    for (auto call : std::initializer_list<std::function<void()>>{[&] { b.get_bootstrap(); },
                                                                  [&] { b.login(kEmail, kPassword); }}) {
      try {
        call();
        ADD_FAILURE() << "sent";
      } catch (const rk::TransportError& e) {
        EXPECT_EQ(e.kind(), rk::TransportError::Kind::ConnectionError);
        EXPECT_EQ(std::string(e.what()).find("k=1"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find(kPassword), std::string::npos) << e.what();
      }
    }
  }
  EXPECT_EQ(server_.requests().size(), 0u);
  // A path prefix without either still works, dot segments read as the transport reads them.
  rk::ClientApiBridge prefixed(base + "/x/../");
  EXPECT_NO_THROW(prefixed.get_bootstrap());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].path, "/api/v2/bootstrap");
}

TEST_F(ApiBridgeTest, SignedCallsCarryAValidProof) {
  auto b = bridge();
  auto id = identity();
  auto [token, refresh] = server_.open_session(kEmail);
  server_.require_device_proof(true);

  json enrolled = b.enroll_device(token, id, "QV WebView2");
  EXPECT_EQ(enrolled["device"]["status"], "ACTIVE");
  ASSERT_TRUE(server_.device(id->device_id()));
  EXPECT_EQ(server_.device(id->device_id())->label, "QV WebView2");

  rk::ConsentRecord rec{"v2.5", std::string(64, 'a'), "1.2.0", "TERMS_BUMP_MODAL", id->device_id(), id};
  json consent = b.record_consent(token, "TERMS_KVKK", "ACCEPTED", rec);
  EXPECT_FALSE(consent["id"].get<std::string>().empty());
  auto creq = server_.requests_to("/api/v2/consent").at(0);
  EXPECT_EQ(creq.header("X-Device-Id"), id->device_id());
  EXPECT_EQ(creq.header("X-Device-Proof").size(), 86u);
  ASSERT_EQ(server_.consents().size(), 1u);
  EXPECT_EQ(server_.consents()[0]["signed"], true);
  EXPECT_EQ(server_.consents()[0]["consent_ui_context"], "TERMS_BUMP_MODAL");

  rec.identity = nullptr;  // unsigned resend
  b.record_consent(token, "TERMS_KVKK", "ACCEPTED", rec);
  EXPECT_EQ(server_.consents()[1]["signed"], false);
  EXPECT_EQ(server_.requests_to("/api/v2/consent").at(1).header("X-Device-Proof"), "");

  rk::CloudTranslateRequest tr{"", "tr", "en", std::string("RIFF\0\0WAVE", 10), "mask", "Rainbow Six Siege"};
  server_.set_translation_reply(json{{"transcript", "arkanda"}, {"translated_text", "behind you"},
                                     {"stt_meta", {{"lang", "tr"}}}, {"remaining_speech_seconds", 120}});
  json out = b.translate_cloud_pro(id, token, tr);
  EXPECT_EQ(out["translated_text"], "behind you");
  EXPECT_EQ(out["remaining_speech_seconds"], 120);
  json sent = json::parse(server_.requests_to("/api/v2/translate").at(0).body);
  EXPECT_EQ(qv::base64_decode(sent["audio_b64"].get<std::string>()), *tr.audio_bytes);

  server_.set_tts_audio("ID3 mp3 bytes \001\002");
  EXPECT_EQ(b.synthesize_cloud_tts(id, token, "behind you", "en", "female"), "ID3 mp3 bytes \001\002");

  // Unsigned speech calls are refused while the server demands proof.
  EXPECT_THROW(b.synthesize_cloud_tts(nullptr, token, "x", "en"), rk::ApiClientError);
}

// A teammate's clip goes out as the members in their order with the WAV as one base64 text, and
// the proof holds for exactly those bytes.
TEST_F(ApiBridgeTest, TheSpeechBodyIsExactlyItsMembersWithTheClipAsBase64) {
  auto b = bridge();
  auto id = identity();
  const std::string token = server_.open_session(kEmail).first;
  b.enroll_device(token, id, "QV WebView2");
  server_.require_device_proof(true);
  std::string wav(410 * 1024, '\0');
  for (size_t i = 0; i < wav.size(); ++i) wav[i] = static_cast<char>((i * 40503u) >> 7);
  server_.set_translation_reply(json{{"transcript", "rotate"}, {"translated_text", "dön"}});
  EXPECT_EQ(b.translate_cloud_pro(id, token, {"", "auto", "tr", wav, "mask", "Valorant"})["translated_text"], "dön");
  const std::string want = R"({"text": "", "source_lang": "auto", "target_lang": "tr", "audio_b64": ")" +
                           qv::base64_encode(wav) +
                           R"(", "audio_format": "wav", "profanity_mode": "mask", "game_profile": "Valorant"})";
  const auto sent = server_.requests_to("/api/v2/translate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].body == want);
}

TEST_F(ApiBridgeTest, ABodyChangedAfterSigningOrAReplayedNonceIsRefused) {
  auto b = bridge();
  auto id = identity();
  // A named copy: clang 14 refuses a lambda capturing a structured binding.
  const std::string token = server_.open_session(kEmail).first;
  b.enroll_device(token, id, "QV WebView2");

  const std::string signed_body = R"({"feature_key": "TERMS_KVKK", "action": "ACCEPTED"})";
  auto send = [&](const std::string& body, const qv::hardware_identity::DeviceSignedHeaders& headers) {
    qv::http::Request req;
    req.method = "POST";
    req.url = server_.base_url() + "/api/v2/consent";
    req.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    for (auto& h : headers) req.headers.push_back(h);
    req.body = body;
    return qv::http::send(req).status_code;
  };
  auto headers = id->sign_request_headers("POST", "/api/v2/consent", signed_body);
  EXPECT_EQ(send(R"({"feature_key": "TERMS_KVKK", "action": "REVOKED"})", headers), 401);
  EXPECT_EQ(send(signed_body, headers), 201);
  EXPECT_EQ(send(signed_body, headers), 401);  // the nonce is spent
  auto stale = id->sign_request_headers("POST", "/api/v2/consent", signed_body,
                                         static_cast<int64_t>(std::time(nullptr)) - 400);
  EXPECT_EQ(send(signed_body, stale), 401);
}

TEST_F(ApiBridgeTest, ADeviceOfAnotherAccountIsA409) {
  auto b = bridge();
  auto id = identity();
  server_.add_user("mehmet@example.com", "Parola-9999");
  auto [t1, r1] = server_.open_session(kEmail);
  auto [t2, r2] = server_.open_session("mehmet@example.com");
  b.enroll_device(t1, id, "QV WebView2");
  try {
    b.enroll_device(t2, id, "QV WebView2");
    FAIL();
  } catch (const rk::ApiClientError& e) {
    EXPECT_EQ(e.status_code(), 409);
  }
  auto scoped = identity("u2");
  EXPECT_EQ(b.enroll_device(t2, scoped, "QV WebView2")["device"]["status"], "ACTIVE");
}

TEST(ExtractErrorDetail, FallsBackWithoutAUsableDetail) {
  qv::http::Response r;
  r.status_code = 400;
  for (const char* body : {"", "{}", R"({"detail": ""})", R"({"detail": 5})", "[1]", "<html>"}) {
    r.body = body;
    EXPECT_EQ(rk::ClientApiBridge::_extract_error_detail(r, "yedek"), "yedek") << body;
  }
  r.body = R"({"detail": "Geçersiz kod."})";
  EXPECT_EQ(rk::ClientApiBridge::_extract_error_detail(r, "yedek"), "Geçersiz kod.");
}
