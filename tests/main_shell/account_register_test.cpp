// Registration, verification, password and deletion: what each method sends, how it turns
// every kind of server outcome into the page's answer, and the clean-up after a deletion.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "account_fixture.h"

namespace ms = qv::main_shell;
using qv::json;
using namespace qv::test;

namespace {

// One row ties a bridge call to the path it must hit and to the texts its answer falls back on, so
// that one set of server faults can be run over every method in the table.
struct AccountMethod {
  const char* name;
  const char* path;
  std::function<json(Bridge&)> call;
  const char* default_text;  // nullptr: answers the reply's own keys
  // Expected as the error when the connection drops, since then no detail from the server exists
  // to pass on.
  const char* fixed_text;
  // True when a signed-out call must be turned down locally, before a request leaves the bridge.
  bool needs_session;
};

// The table is built on the first call and shared afterwards. A method added here goes through all
// the outcome cases. The null default_text of request_account_deletion switches its expectations
// to the form where the reply's own keys come back.
const std::vector<AccountMethod>& account_methods() {
  static const std::vector<AccountMethod> methods = {
      {"register", "/api/v2/auth/register",
       [](Bridge& b) { return b.register_account("yeni@qv.test", "parola-123", "", "", true, true, true); },
       "Kayıt başarılı.", "Kayıt isteği gönderilemedi.", false},
      {"verify_email", "/api/v2/auth/verify-email", [](Bridge& b) { return b.verify_email("kod"); },
       "E-posta doğrulandı.", "Doğrulama başarısız.", false},
      {"resend_verification", "/api/v2/auth/resend-verification",
       [](Bridge& b) { return b.resend_verification("a@qv.test"); }, "Doğrulama kodu e-postanıza tekrar gönderildi.",
       "Doğrulama kodu tekrar gönderilemedi.", false},
      {"request_password_reset", "/api/v2/auth/password-reset/request",
       [](Bridge& b) { return b.request_password_reset("a@qv.test"); }, "Sıfırlama talebi gönderildi.",
       "İstek başarısız.", false},
      {"confirm_password_reset", "/api/v2/auth/password-reset/confirm",
       [](Bridge& b) { return b.confirm_password_reset("kod", "yeni-parola"); }, "Parolanız güncellendi.",
       "İşlem başarısız.", false},
      {"change_password", "/api/v2/account/password",
       [](Bridge& b) { return b.change_password("eski", "yeni-parola"); }, "Parolanız güncellendi.",
       "Sunucuya bağlanılamadı.", true},
      {"request_account_deletion", "/api/v2/account/deletion/request",
       [](Bridge& b) { return b.request_account_deletion(); }, nullptr, "Hesap silme talebi başlatılamadı.", true},
      {"confirm_account_deletion", "/api/v2/account/deletion/confirm",
       [](Bridge& b) { return b.confirm_account_deletion("HESABIMI SIL"); }, "Hesabınız kalıcı olarak silindi.",
       "Hesap silme işlemi tamamlanamadı.", true},
  };
  return methods;
}

// Takes the newest request, so after two calls to one path it shows the second. When nothing was
// sent it gives null instead of calling back() on an empty vector.
json body_of(const AccountBridge& a, const std::string& path) {
  const auto sent = a.server.requests_to(path);
  return sent.empty() ? json(nullptr) : qv::parse_json(sent.back().body);
}

}  // namespace

// Answers are compared as whole objects, so a stray key fails as surely as a wrong text. For
// {"message": "Sunucu metni", "x": 1} register must drop x, while request_account_deletion must
// hand it on.
TEST(AccountMethods, EveryOutcomeAnswersTheExactReply) {
  for (const AccountMethod& m : account_methods()) {
    SCOPED_TRACE(m.name);
    struct Case {
      const char* what;
      Fault fault;
      json expected;
    };
    const bool echoes = m.default_text == nullptr;
    // An empty message counts as given: it comes back as "", and the default text steps in only
    // when the key is absent. A 426 is expected to read like a 400, with the server's detail as
    // the error.
    const std::vector<Case> cases = {
        {"message", answer(200, R"({"message": "Sunucu metni", "x": 1})"),
         echoes ? json{{"ok", true}, {"message", "Sunucu metni"}, {"x", 1}}
                : json{{"ok", true}, {"message", "Sunucu metni"}}},
        {"no message", answer(200, R"({"x": 1})"),
         echoes ? json{{"ok", true}, {"x", 1}} : json{{"ok", true}, {"message", m.default_text ? m.default_text : ""}}},
        {"empty message", answer(200, R"({"message": ""})"), json{{"ok", true}, {"message", ""}}},
        {"refusal", answer(400, R"({"detail": "Sunucu reddetti."})"),
         json{{"ok", false}, {"error", "Sunucu reddetti."}}},
        {"dropped", dropped(), json{{"ok", false}, {"error", m.fixed_text}}},
        {"upgrade required", answer(426, R"({"detail": "Lütfen güncelleyin."})"),
         json{{"ok", false}, {"error", "Lütfen güncelleyin."}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Each case gets its own bridge and server, so neither a fault nor a session changed by one
      // call can colour the next.
      AccountBridge a;
      a.sign_in("a@qv.test");
      a.server.fail(m.path, c.fault);
      EXPECT_EQ(m.call(*a.bridge), c.expected);
      // Exactly one request, for the dropped connection too: these methods do not retry on their
      // own.
      EXPECT_EQ(a.requests_to(m.path), 1u);
    }
    // Each method is also called without a session, but only the rows marked needs_session have an
    // answer to check: a local refusal with no request at all, not even a token refresh.
    AccountBridge a;
    const json signed_out = m.call(*a.bridge);
    if (m.needs_session) {
      EXPECT_EQ(signed_out, json({{"ok", false}, {"error", "Önce giriş yapın."}}));
      EXPECT_TRUE(a.server.requests().empty());
    }
  }
}

TEST(AccountMethods, RegistrationIsShapedAsTheServerExpectsIt) {
  AccountBridge a;
  // The arguments run email, password, nickname, referral code, then the terms, privacy, adult and
  // marketing flags. With privacy alone false, a swap with a neighbouring flag shows up in the
  // body.
  json reply = a.bridge->register_account("  yeni@qv.test ", " parola-123 ", "   ", " ab12 ", true, false, true, true);
  EXPECT_EQ(reply, json({{"ok", true}, {"message", "Kayıt alındı, e-postanızı doğrulayın."}}));
  json sent = body_of(a, "/api/v2/auth/register");
  // Email and password travel exactly as typed, blanks included, unlike the nickname and the
  // referral code.
  EXPECT_EQ(sent["email"], "  yeni@qv.test ");
  EXPECT_EQ(sent["password"], " parola-123 ");
  // A nickname of blanks only is left out of the body, not sent as an empty string.
  EXPECT_FALSE(sent.contains("nickname"));
  // The code is trimmed and upper-cased on the way: " ab12 " becomes "AB12".
  EXPECT_EQ(sent["referral_code"], "AB12");
  EXPECT_EQ(sent["accept_terms"], true);
  EXPECT_EQ(sent["acknowledge_privacy"], false);
  EXPECT_EQ(sent["confirm_adult_18"], true);
  EXPECT_EQ(sent["marketing_email_opt_in"], true);
  // Nothing announced yet: no digests.
  EXPECT_FALSE(sent.contains("terms_policy_sha256"));
  EXPECT_FALSE(sent.contains("privacy_policy_sha256"));
  // Registering does not sign in; the bridge still holds no session token.
  EXPECT_TRUE(P::session_token(*a.bridge).load().empty());

  const std::string terms(64, 'a'), privacy(64, 'b');
  // The digests are read from the bridge's state, the same fields a bootstrap reply fills through
  // refresh_all.
  P::terms_policy_sha256(*a.bridge).store(terms);
  P::privacy_policy_sha256(*a.bridge).store(privacy);
  // Trimming takes only the outer blanks, so " Takma Ad " keeps its inner space. The empty
  // referral code disappears from the body.
  a.bridge->register_account("iki@qv.test", "parola-123", " Takma Ad ", "", true, true, true, false);
  sent = body_of(a, "/api/v2/auth/register");
  EXPECT_EQ(sent["nickname"], "Takma Ad");
  EXPECT_FALSE(sent.contains("referral_code"));
  EXPECT_EQ(sent["terms_policy_sha256"], terms);
  EXPECT_EQ(sent["privacy_policy_sha256"], privacy);
}

TEST(AccountMethods, ArgumentsAreTrimmedOnlyWhereTheyShouldBe) {
  AccountBridge a;
  // Spaces and a tab trim down to nothing, which is answered locally without asking the server.
  EXPECT_EQ(a.bridge->resend_verification(" \t "),
            json({{"ok", false}, {"error", "Önce kayıtlı e-posta adresinizi girin."}}));
  EXPECT_TRUE(a.server.requests().empty());

  a.bridge->resend_verification("  a@qv.test ");
  EXPECT_EQ(body_of(a, "/api/v2/auth/resend-verification")["email"], "a@qv.test");
  // Unlike resend_verification, the reset request sends the address untrimmed.
  a.bridge->request_password_reset(" a@qv.test ");
  EXPECT_EQ(body_of(a, "/api/v2/auth/password-reset/request")["email"], " a@qv.test ");
  a.bridge->confirm_password_reset(" kod ", " yeni parola ");
  // The code and the new password stay untouched, because blanks can be a real part of a password.
  const json confirm = body_of(a, "/api/v2/auth/password-reset/confirm");
  EXPECT_EQ(confirm["token"], " kod ");
  EXPECT_EQ(confirm["new_password"], " yeni parola ");

  a.sign_in("a@qv.test");
  // The request has to come first: the server refuses a confirmation that has no request before
  // it.
  a.bridge->request_account_deletion();
  EXPECT_EQ(a.bridge->confirm_account_deletion("  HESABIMI SIL  "),
            json({{"ok", true}, {"message", "Hesap silindi."}}));
  const json deletion = body_of(a, "/api/v2/account/deletion/confirm");
  EXPECT_EQ(deletion["confirm_phrase"], "HESABIMI SIL");
  // The call takes no such argument here, yet the body carries the field, as false.
  EXPECT_EQ(deletion["cancel_subscription_confirmed"], false);
  EXPECT_EQ(a.server.deleted_users(), std::vector<std::string>{"a@qv.test"});
}

TEST(AccountMethods, PasswordChangeKeepsTheSession) {
  AccountBridge a;
  a.sign_in("a@qv.test");
  const std::string token = P::session_token(*a.bridge).load();
  EXPECT_EQ(a.bridge->change_password("parola-a@qv.test", "yeni-parola"),
            json({{"ok", true}, {"message", "Parola değiştirildi."}}));
  EXPECT_EQ(a.server.password_of("a@qv.test"), "yeni-parola");
  // The very same token must still be there, so neither a new sign-in nor a refresh took place.
  EXPECT_EQ(P::session_token(*a.bridge).load(), token);
}

// A 200 whose body says ok is false must stay a failure. The bridge may add its own ok only where
// the reply has none, or it would turn this answer into a success.
TEST(AccountDeletion, ReplyWithItsOwnOkDecidesTheAnswer) {
  AccountBridge a;
  a.sign_in("a@qv.test");
  a.server.fail("/api/v2/account/deletion/request", answer(200, R"({"ok": false, "x": 1})"));
  EXPECT_EQ(a.bridge->request_account_deletion(), json({{"ok", false}, {"x", 1}}));
}

TEST(AccountDeletion, FailingCleanUpStillSignsOutAndAnswersSuccess) {
  AccountBridge a;
  a.sign_in("a@qv.test", /*remember=*/true);
  // Stored by hand so that the check after the deletion can show the clean-up emptying it.
  qv::relay_kit::save_remembered_session(P::refresh_token(*a.bridge).load(), "a@qv.test", a.data_dir());
  P::running(*a.bridge) = true;
  P::guest_browsing(*a.bridge) = true;
  P::voice_consent_accepted(*a.bridge) = true;
  // Makes one step of the clean-up throw; the checks below then show that the other steps ran all
  // the same.
  a.home.fakes.engine->stop_loopback_throws = true;
  // Snapshots and log lines are counted beforehand, because the checks are about what the deletion
  // adds.
  const size_t snapshots_before = a.calls_of("__qvSyncState").size();
  const size_t log_before = log_texts(*a.bridge).size();

  a.bridge->request_account_deletion();
  EXPECT_EQ(a.bridge->confirm_account_deletion("HESABIMI SIL"), json({{"ok", true}, {"message", "Hesap silindi."}}));

  EXPECT_TRUE(P::session_token(*a.bridge).load().empty());
  EXPECT_TRUE(P::refresh_token(*a.bridge).load().empty());
  EXPECT_FALSE(P::running(*a.bridge));
  EXPECT_FALSE(P::guest_browsing(*a.bridge));
  EXPECT_FALSE(P::voice_consent_accepted(*a.bridge));
  EXPECT_EQ(a.stored_session().value("refresh_token", ""), "");
  // Tried once and not repeated after it threw.
  EXPECT_EQ(a.home.fakes.journal->count("engine.stop_loopback"), 1u);
  // The snapshot may reach the page after the reply has been returned, hence the wait.
  ASSERT_TRUE(wait_until([&] { return a.calls_of("__qvSyncState").size() > snapshots_before; }));
  EXPECT_EQ(a.last_snapshot()["authed"], false);
  // The session ended quietly: no session-ended notices, one line about the failed step.
  EXPECT_TRUE(a.calls_of("__qvOnLogout").empty());
  const auto lines = log_texts(*a.bridge);
  ASSERT_EQ(lines.size(), log_before + 1);
  EXPECT_NE(lines.back().find("stop_loopback"), std::string::npos) << lines.back();
}

// No deletion was requested, so the server refuses the confirmation. The clean-up hangs on the
// server's success: token, running flag and capture must all be as before.
TEST(AccountDeletion, RefusedDeletionChangesNothing) {
  AccountBridge a;
  a.sign_in("a@qv.test");
  P::running(*a.bridge) = true;
  const std::string token = P::session_token(*a.bridge).load();
  EXPECT_EQ(a.bridge->confirm_account_deletion("HESABIMI SIL"),
            json({{"ok", false}, {"error", "Önce silme talebi oluşturun."}}));
  EXPECT_EQ(P::session_token(*a.bridge).load(), token);
  EXPECT_TRUE(P::running(*a.bridge));
  EXPECT_EQ(a.home.fakes.journal->count("engine.stop_loopback"), 0u);
}
