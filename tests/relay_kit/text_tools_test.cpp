#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/crypto.h"
#include "relay_kit/diagnostics.h"
#include "relay_kit/redaction.h"
#include "relay_kit/version_policy.h"

namespace rk = qv::relay_kit;

TEST(VersionPolicy, ComparesByParts) {
  struct Case {
    const char* own;
    const char* min;
    const char* latest;
    bool must, outdated;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0", "1.0.0", false, false}, {"1.9.0", "1.10.0", "1.10.0", true, true},
      {"1.10.0", "1.9.9", "1.10.1", false, true}, {"1.2", "1.2.0", "1.2.0", false, false},
      {"v1.3.0", "1.2.0", "1.3.0-beta", false, false}, {"1.0.0", "garbage", "1.1", false, true},
      {"1.0.0", "", "", false, false},            {"1.0.0", "2.0", "bad.version", true, true},
      {"not-a-version", "9.9.9", "9.9.9", false, false}, {"1.0.0", "1.0.0.1", "1.0.0", true, true},
  };
  for (const auto& c : cases) {
    auto v = rk::evaluate_version_policy(c.own, c.min, c.latest);
    EXPECT_EQ(v.must_upgrade, c.must) << c.own << " " << c.min << " " << c.latest;
    EXPECT_EQ(v.outdated, c.outdated) << c.own << " " << c.min << " " << c.latest;
    EXPECT_EQ(v.warning_message.empty(), !c.must && !c.outdated);
  }
  auto v = rk::evaluate_version_policy("1.0.0", "1.5.0", "1.6.0");
  EXPECT_NE(v.warning_message.find("1.5.0"), std::string::npos);
  EXPECT_FALSE(rk::evaluate_version_policy(rk::CLIENT_APP_VERSION, "1.0.0", "1.0.0").must_upgrade);
}

struct RedactionCase {
  const char* in;
  const char* want;
};

template <size_t N>
void expect_redacted(const RedactionCase (&cases)[N]) {
  for (const auto& c : cases) {
    std::string once = rk::redact_diagnostic_text(c.in);
    EXPECT_EQ(once, c.want) << c.in;
    EXPECT_EQ(rk::redact_diagnostic_text(once), once) << "not idempotent: " << c.in;
  }
}

TEST(Redaction, MasksCredentialsAndLeavesTheRest) {
  const RedactionCase cases[] = {
      {"Authorization: Bearer abc.def-123", "Authorization: Bearer [REDACTED]"},
      {"basic dXNlcjpwYXNz== sent", "basic [REDACTED] sent"},
      {"GET /x?api_key=AbC123&lang=tr", "GET /x?api_key=[REDACTED]&lang=tr"},
      {"token=\"quoted value\" next", "token=\"[REDACTED]\" next"},
      {"password='çok gizli' end", "password='[REDACTED]' end"},
      {"xi-api-key: 0123abcd", "xi-api-key: [REDACTED]"},
      {R"({"refresh_token": "rt_abc\"x", "lang": "tr"})", R"({"refresh_token": "[REDACTED]", "lang": "tr"})"},
      {"{'session_token': 'st_1', 'ok': True}", "{'session_token': '[REDACTED]', 'ok': True}"},
      {"key sk-proj-ABCDEFGHIJKLMNOPQRSTUV used", "key [REDACTED] used"},
      {"groq gsk_ABCDEFGHIJKLMNOPQRSTUVWX", "groq [REDACTED]"},
      {"google AIzaSyA1234567890abcdefghijklmnopqrstuv", "google [REDACTED]"},
      {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_part-1 ok", "jwt [REDACTED] ok"},
      {"monkey=banana keyboard: qwerty", "monkey=banana keyboard: qwerty"},
      {"Mikrofon açıldı, seviye 42", "Mikrofon açıldı, seviye 42"},
      {"", ""},
  };
  expect_redacted(cases);
  std::string bad = "token=\xff\xfe abc";
  EXPECT_NE(rk::redact_diagnostic_text(bad).find(" abc"), std::string::npos);  // scanned safely
}

// Shapes that used to pass: the secret after a scheme word, URL credentials, cookies, PKCE
// verifiers, numbers, a value cut off before its closing quote, pass-phrases with spaces.
TEST(Redaction, MasksTheFurtherSecretShapes) {
  const RedactionCase cases[] = {
      {"Authorization: Token 9f8e7d6c5b4a", "Authorization: Token [REDACTED]"},
      {"proxy-authorization: Negotiate YIIabc123== next", "proxy-authorization: Negotiate [REDACTED] next"},
      {R"(Authorization: Digest username="ali", realm="qv", nonce="n1", uri="/x", response="6629fae49393a053" sent)",
       "Authorization: Digest [REDACTED] sent"},
      {"GET https://ali:hunter2@api.example.com/v1 ok", "GET https://[REDACTED]@api.example.com/v1 ok"},
      {"wss://tok3n@relay.example/x", "wss://[REDACTED]@relay.example/x"},
      {"Cookie: qv_session=abc123; theme=dark", "Cookie: [REDACTED]"},
      {"Set-Cookie: sid=zzz; Path=/; HttpOnly\nnext line", "Set-Cookie: [REDACTED]\nnext line"},
      {R"({"Cookie": "a=b; c=d", "x": 1})", R"({"Cookie": "[REDACTED]", "x": 1})"},
      {"poll code_verifier=Zm9vYmFyYmF6&flow_id=f1", "poll code_verifier=[REDACTED]&flow_id=f1"},
      {R"({"flow_verifier": "abcDEF123", "flow_id": "f1"})", R"({"flow_verifier": "[REDACTED]", "flow_id": "f1"})"},
      {R"({"token": 12345678, "n": 5})", R"({"token": [REDACTED], "n": 5})"},
      {"{'pin_secret': 4242}", "{'pin_secret': [REDACTED]}"},
      {R"(reply {"refresh_token": "r3fXyZ)", R"(reply {"refresh_token": "[REDACTED])"},
      {R"(token="abc\)", R"(token="[REDACTED])"},
      {"password: correct horse battery staple", "password: [REDACTED]"},
      {"db_password: iki kelime\nsonraki satır", "db_password: [REDACTED]\nsonraki satır"},
      // Left alone: a plain URL, a mail address, a page's "response" and text after a closed quote.
      {"https://api.example.com/v1?lang=tr", "https://api.example.com/v1?lang=tr"},
      {"mailto:ali@example.com response=200", "mailto:ali@example.com response=200"},
      {R"({"token": "t1", "lang": "tr)", R"({"token": "[REDACTED]", "lang": "tr)"},
  };
  expect_redacted(cases);
}

TEST(DiagnosticBundle, LeavesSecretsOut) {
  auto dir = std::filesystem::temp_directory_path() / ("qv_diag_" + qv::uuid4_hex()) / "diagnostics";
  qv::json settings = {{"game_profile", "Rainbow Six Siege"},
                       {"game_team_chat_key", "y"},
                       {"openai_api_key", "sk-proj-ABCDEFGHIJKLMNOPQRSTUV"},
                       {"nested", {{"refreshToken", "rt_secret_1"}, {"note", "Bearer zzz999"}}}};
  std::string path = rk::build_sanitized_diagnostic_bundle(dir.string(), "1.2.3", settings,
                                                           {"[10:00:00] login password=hunter2", "plain line"});
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::path(path).parent_path(), dir);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* secret : {"sk-proj-ABCDEFGHIJKLMNOPQRSTUV", "rt_secret_1", "zzz999", "hunter2"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  auto j = qv::json::parse(text);
  EXPECT_EQ(j["app_version"], "1.2.3");
  EXPECT_EQ(j["settings"]["game_team_chat_key"], "y");
  EXPECT_FALSE(j["settings"].contains("openai_api_key"));
  EXPECT_EQ(j["recent_events"][1], "plain line");
  std::string second = rk::build_sanitized_diagnostic_bundle(dir.string(), "1.2.3", settings);
  EXPECT_NE(second, path);
  std::filesystem::remove_all(dir.parent_path());
}
