// The bootstrap refresh, the usage refresh and the restore of a remembered session against the
// fake product server.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "relay_kit/version_policy.h"

namespace ms = qv::main_shell;
using qv::json;
using namespace qv::test;

namespace {

// Counts the toast calls the page has received so far.
size_t toasts(const AccountBridge& a) { return a.calls_of("__qvShowToast").size(); }

// Two bootstrap replies in a row on one bridge: the first fills the state, the second leaves most
// keys out. What remains then shows which fields fall back to a default and which keep their last
// value.
TEST(AccountBootstrap, StoresTheStartUpDataAndKeepsWhatAReplyLeavesOut) {
  AccountBridge a;
  ms::DesktopWebViewBridge& b = *a.bridge;
  // The minimum and latest versions lie far above the client's own, so it is both outdated and
  // forced to upgrade.
  a.server.set_bootstrap(json{{"min_client_version", "99.0.0"},
                              {"latest_client_version", "99.1.0"},
                              {"download_url", "https://qv.example/indir"},
                              {"discord_invite_url", "https://discord.example/x"},
                              {"active_terms_version", "v3"},
                              {"terms_summary", "Özet"},
                              {"terms_policy_sha256", "t1"},
                              {"privacy_policy_sha256", "p1"},
                              {"announcements", json::array({json{{"id", 1}}})},
                              {"feature_kill_switches", json{{"*", json{{"auto_chat", true}}}}}});
  EXPECT_EQ(b.refresh_all(), json({{"ok", true}, {"online", true}}));
  EXPECT_TRUE(P::must_upgrade(b).load());
  EXPECT_TRUE(P::outdated(b).load());
  EXPECT_EQ(P::download_url(b).load(), "https://qv.example/indir");
  // One address in the reply serves both fields.
  EXPECT_EQ(P::upgrade_url(b).load(), "https://qv.example/indir");
  EXPECT_EQ(*P::feature_kill_switches(b).get(), json({{"*", {{"auto_chat", true}}}}));
  EXPECT_EQ(a.last_snapshot()["announcements"], json::array({json{{"id", 1}}}));

  // Versions missing: "1.0.0" for both; absent texts fall back or keep, bad switches keep.
  a.server.set_bootstrap(json{{"feature_kill_switches", json::array()}, {"announcements", nullptr}});
  EXPECT_EQ(b.refresh_all(), json({{"ok", true}, {"online", true}}));
  // Worked out with the same policy function, so the expectation stays right when the client's
  // version changes.
  const auto verdict = qv::relay_kit::evaluate_version_policy(qv::relay_kit::CLIENT_APP_VERSION, "1.0.0", "1.0.0");
  EXPECT_EQ(P::must_upgrade(b).load(), verdict.must_upgrade);
  EXPECT_EQ(P::outdated(b).load(), verdict.outdated);
  // Without an address in the reply the old one is dropped, unlike the digests below.
  EXPECT_EQ(P::download_url(b).load(), "");
  EXPECT_EQ(P::active_terms_version(b).load(), "v2.5");
  EXPECT_EQ(P::terms_summary(b).load(), "");
  // The digests survive a reply that lacks them. A registration sends them along, so losing them
  // here would change its body.
  EXPECT_EQ(P::terms_policy_sha256(b).load(), "t1");
  EXPECT_EQ(P::privacy_policy_sha256(b).load(), "p1");
  // A null list becomes an empty one instead of staying null.
  EXPECT_EQ(*P::announcements(b).get(), json::array());
  // An array where an object belongs is ignored, so a switch that was on is not lifted by a
  // malformed reply.
  EXPECT_EQ(*P::feature_kill_switches(b).get(), json({{"*", {{"auto_chat", true}}}}));
}

TEST(AccountBootstrap, ServerDownAnswersOfflineWithoutProfileSync) {
  AccountBridge a;
  a.sign_in("oyuncu@example.com");
  a.server.fail("/api/v2/bootstrap", dropped());
  // The answer stays ok with the server down; only online tells the difference. The profile sync
  // is skipped, because the bootstrap has already shown that nobody answers.
  EXPECT_EQ(a.bridge->refresh_all(), json({{"ok", true}, {"online", false}}));
  EXPECT_EQ(a.requests_to("/api/v2/session/context"), 0u);
  EXPECT_EQ(a.last_snapshot()["online"], false);
}

// The first cycle may have more to do until the device is active. After that a cycle costs two
// requests, which keeps a repeated refresh cheap.
TEST(AccountBootstrap, SignedInSyncsAndOnceActiveACycleIsTwoRequests) {
  AccountBridge a;
  a.sign_in("oyuncu@example.com");
  a.bridge->refresh_all();
  EXPECT_EQ(P::device_status(*a.bridge).load(), "Aktif");
  EXPECT_EQ(a.last_snapshot()["email"], "oyuncu@example.com");
  const size_t before = a.server.requests().size();
  a.bridge->refresh_all();
  EXPECT_EQ(a.server.requests().size(), before + 2);
}

TEST(AccountBootstrap, ExpiredTokenRefreshedRefusedOrUnanswered) {
  {  // refreshed: the sync runs again on the new token
    AccountBridge a;
    a.sign_in("oyuncu@example.com");
    // Ending the access token on the server makes the next sync fail with a 401, while the refresh
    // token in memory still works.
    a.server.revoke_session(P::session_token(*a.bridge).load());
    a.bridge->refresh_all();
    // The first request met the expired token, the second is the repeat on the new one. The user
    // sees no toast.
    EXPECT_EQ(a.requests_to("/api/v2/session/context"), 2u);
    EXPECT_EQ(P::user_email(*a.bridge).load(), "oyuncu@example.com");
    EXPECT_EQ(toasts(a), 0u);
  }
  {  // refused: one toast, one sign-out notice, the answer as usual
    AccountBridge a;
    a.sign_in("oyuncu@example.com");
    a.server.revoke_session(P::session_token(*a.bridge).load());
    // With an unknown refresh token the refresh is refused as well, and that is what ends the
    // session.
    P::refresh_token(*a.bridge).store("rt_bogus");
    EXPECT_EQ(a.bridge->refresh_all(), json({{"ok", true}, {"online", true}}));
    EXPECT_EQ(toasts(a), 1u);
    EXPECT_EQ(a.calls_of("__qvOnLogout").size(), 1u);
    EXPECT_EQ(a.last_snapshot()["authed"], false);
  }
  {  // no answer to the refresh: still signed in, the store kept, nothing shown
    AccountBridge a;
    a.sign_in("oyuncu@example.com", true);
    qv::relay_kit::save_remembered_session(P::refresh_token(*a.bridge).load(), "oyuncu@example.com", a.data_dir());
    const json stored = a.stored_session();
    a.server.revoke_session(P::session_token(*a.bridge).load());
    // No answer says nothing about the token, so the session and its stored copy must outlive a
    // bad connection.
    a.server.fail("/api/v2/auth/refresh", dropped());
    EXPECT_EQ(a.bridge->refresh_all(), json({{"ok", true}, {"online", true}}));
    EXPECT_NE(P::session_token(*a.bridge).load(), "");
    EXPECT_EQ(a.stored_session(), stored);
    EXPECT_EQ(toasts(a), 0u);
    EXPECT_EQ(a.last_snapshot()["authed"], true);
  }
}

// Refusals that demand something of the user are turned into state for the page. Each fault is set
// for one request, so the 426 does not hide the 428 that follows.
TEST(AccountBootstrap, UpgradeAndTermsDemandsOfTheSyncBecomeState) {
  AccountBridge a;
  a.sign_in("oyuncu@example.com");
  a.server.fail("/api/v2/session/context", answer(426, R"({"detail": "Güncelleyin."})", 1));
  a.bridge->refresh_all();
  EXPECT_TRUE(P::must_upgrade(*a.bridge).load());
  // The server's detail becomes the warning text as it stands.
  EXPECT_EQ(P::version_warning(*a.bridge).load(), "Güncelleyin.");
  a.server.fail("/api/v2/session/context", answer(428, R"({"detail": "Koşullar"})", 1));
  // The demand for terms is not an error of the usage refresh: the answer is still ok, and the
  // flag carries the news.
  EXPECT_EQ(a.bridge->refresh_quota_now()["ok"], true);
  EXPECT_TRUE(P::requires_terms_acceptance(*a.bridge).load());
}

TEST(AccountQuota, SignedOutUnreachableRefusedAndFine) {
  {
    AccountBridge a;
    EXPECT_EQ(a.bridge->refresh_quota_now(), json({{"ok", false}, {"error", "Önce giriş yapın."}}));
    EXPECT_TRUE(a.server.requests().empty());
  }
  {
    AccountBridge a;
    a.sign_in("oyuncu@example.com");
    a.server.fail("/api/v2/session/context", dropped());
    EXPECT_EQ(a.bridge->refresh_quota_now(), json({{"ok", false}, {"error", "Sunucuya ulaşılamadı."}}));
    // A lost connection also marks the bridge offline, but no snapshot is pushed; the page learns
    // of it from the answer alone.
    EXPECT_FALSE(P::online(*a.bridge).load());
    EXPECT_TRUE(a.calls_of("__qvSyncState").empty());
  }
  {  // 401 and no answer to the refresh: offline, still signed in
    AccountBridge a;
    a.sign_in("oyuncu@example.com");
    a.server.revoke_session(P::session_token(*a.bridge).load());
    // The access token is refused and the refresh gets no answer. That counts as being offline,
    // not as the end of the session.
    a.server.fail("/api/v2/auth/refresh", dropped());
    EXPECT_EQ(a.bridge->refresh_quota_now(), json({{"ok", false}, {"error", "Sunucuya ulaşılamadı."}}));
    EXPECT_FALSE(P::online(*a.bridge).load());
    EXPECT_NE(P::session_token(*a.bridge).load(), "");
  }
  {
    AccountBridge a;
    a.sign_in("oyuncu@example.com");
    // Here the server did answer, so its own text is the error instead of the fixed one for an
    // unreachable server.
    a.server.fail("/api/v2/session/context", answer(500, R"({"detail": "Sunucu hatası"})"));
    EXPECT_EQ(a.bridge->refresh_quota_now(), json({{"ok", false}, {"error", "Sunucu hatası"}}));
    // The fault above has no limit on its number of uses and would spoil the next call too.
    a.server.clear_faults();
    const json r = a.bridge->refresh_quota_now();
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["snapshot"]["quota_remaining_minutes"], 42.5);
    // The page and the caller must be given the same snapshot, or they would show different
    // amounts.
    EXPECT_EQ(a.last_snapshot(), r["snapshot"]);
  }
}

TEST(AccountRestore, EarlyReturnsAskNothing) {
  AccountBridge a;
  // A blank argument with nothing in the store leaves no token to try.
  a.bridge->_restore_remembered_session("  ");
  EXPECT_TRUE(a.server.requests().empty());
  a.sign_in("oyuncu@example.com");
  // With a session already open, a restore must not replace it, whatever token it is handed.
  a.bridge->_restore_remembered_session("rt_whatever");
  EXPECT_TRUE(a.server.requests().empty());
}

// Caller and store offer different tokens. Only the stored one may be sent, since a token kept by
// the caller can be out of date after a rotation.
TEST(AccountRestore, TheStoredTokenWinsAndTheSessionIsSynced) {
  AccountBridge a;
  a.server.add_user("oyuncu@example.com", "x");
  const std::string stored = a.server.open_session("oyuncu@example.com").second;
  qv::relay_kit::save_remembered_session(stored, "oyuncu@example.com", a.data_dir());
  // Set so that the check below can see the restore end the guest view.
  P::guest_browsing(*a.bridge) = true;
  a.bridge->_restore_remembered_session("rt_from_the_caller");
  EXPECT_EQ(a.refresh_tokens_sent(), std::vector<std::string>{stored});
  EXPECT_TRUE(P::remember_me(*a.bridge).load());
  EXPECT_FALSE(P::guest_browsing(*a.bridge).load());
  // The refresh has rotated the token, so the store must hold the new one; the old one would be
  // refused at the next start.
  EXPECT_EQ(a.stored_session()["refresh_token"], P::refresh_token(*a.bridge).load());
  EXPECT_EQ(a.last_snapshot()["email"], "oyuncu@example.com");
}

// A 401 is final and empties the store, while a lost connection keeps the token for a later try.
// Both still load the bootstrap once, so the signed-out page gets its start-up data.
TEST(AccountRestore, RefusedForgetsTheStoreUnansweredKeepsIt) {
  {
    AccountBridge a;
    qv::relay_kit::save_remembered_session("rt_dead", "oyuncu@example.com", a.data_dir());
    // The empty argument is no obstacle here, because the store supplies the token.
    a.bridge->_restore_remembered_session("");
    EXPECT_EQ(log_texts(*a.bridge).back(), "Oturum yenileme reddedildi (401).");
    EXPECT_EQ(a.stored_session(), json::object());
    EXPECT_EQ(a.requests_to("/api/v2/bootstrap"), 1u);
  }
  {
    AccountBridge a;
    qv::relay_kit::save_remembered_session("rt_kept", "oyuncu@example.com", a.data_dir());
    a.server.fail("/api/v2/auth/refresh", dropped());
    a.bridge->_restore_remembered_session("");
    const auto logs = log_texts(*a.bridge);
    // Searched for in the whole log, since the bootstrap that follows may add lines of its own.
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "Geçici oturum yenileme hatası (ConnectionError); sonraki döngüde tekrar denenecek."),
              logs.end());
    EXPECT_EQ(a.stored_session()["refresh_token"], "rt_kept");
    EXPECT_EQ(a.requests_to("/api/v2/bootstrap"), 1u);
  }
}

}  // namespace
