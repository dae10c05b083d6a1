// The state snapshot: its exact wire text with elevation pinned and keys in a fake credential
// store, its forced booleans and roundings, and a store failure that queues nothing.
#include <gtest/gtest.h>

#include "common/json_text.h"
#include "main_shell/bridge.h"
#include "main_shell/page_script.h"
#include "platform/credman.h"
#include "platform/shell32.h"
#include "relay_kit/version_policy.h"
#include "support/fake_bridge_ports.h"
#include "support/fake_credman.h"
#include "support/fake_host_window.h"
#include "support/recording_page_window.h"

namespace ms = qv::main_shell;
using qv::json;
using P = qv::test::BridgeTestPeer;

namespace {

// Gives a fixed answer to the elevation question, so the snapshot does not depend on who runs the
// tests. ShellExecuteW reports an error and starts nothing.
class PinnedElevation : public qv::win::Shell32 {
 public:
  explicit PinnedElevation(bool admin) : admin_(admin) {}
  qv::win::BOOL IsUserAnAdmin() override { return admin_ ? 1 : 0; }
  qv::win::HINSTANCE ShellExecuteW(qv::win::HWND, qv::win::LPCWSTR, qv::win::LPCWSTR, qv::win::LPCWSTR,
                                   qv::win::LPCWSTR, qv::win::INT) override {
    return qv::win::SE_ERR_NOASSOC;
  }

 private:
  bool admin_;
};

// Member order matters here. Each fake is declared before the override that points to it, so the
// override is undone first, and both are in place before SetUp makes the bridge. The bridge comes
// last and so lets go of its reference before the fakes disappear.
class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    auto options = home.options();
    // The real credential store class runs on top of the fake facility, so key lookups and their
    // errors take the store's own path.
    options.cred_store = std::make_shared<qv::own_keys::WindowsCredentialStore>();
    bridge = home.make(options);
  }
  void TearDown() override { bridge->shutdown(); }

  qv::test::FakeCredentialFacility credentials;
  qv::win::ScopedCredentialOverride use_credentials{credentials};
  PinnedElevation elevation{false};
  qv::win::ScopedShell32Override use_elevation{elevation};
  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
};

TEST_F(Snapshot, WireTextIsTheWholeStateInOrderWithoutSecrets) {
  ms::DesktopWebViewBridge& b = *bridge;
  // The tokens and the API key all contain the word SECRET, so one search of the final script can
  // detect a leak of any of them.
  P::session_token(b).store("tok-SECRET-access");
  P::refresh_token(b).store("tok-SECRET-refresh");
  P::user_email(b).store("oyuncu@example.com");
  // Minutes are sent with one decimal: 12.34 becomes 12.3. The 7.25 below is exact in binary and
  // therefore a true tie, which goes to the even digit, 7.2 and not 7.3.
  P::quota_remaining_minutes(b) = 12.34;
  P::quota_limit_minutes(b) = 7.25;  // exact half: even digit
  // The star entry applies to every game; the other key must match the profile "Rainbow Six Siege"
  // despite its case and outer spaces. The number 1 counts as true. The result is auto_chat and
  // voice_troll; show_overlay stays in the raw map but is not listed as killed.
  P::feature_kill_switches(b).store(
      json::parse(R"({"*": {"voice_troll": true, "show_overlay": true}, " rainbow six siege ": {"auto_chat": 1}})"));
  {
    // The config is copied, changed and stored whole under its lock, so that a change made in
    // between cannot be lost.
    std::lock_guard<std::recursive_mutex> lock(P::_config_lock(b));
    json cfg = *P::config_data(b).get();
    cfg["game_profile"] = "Rainbow Six Siege";
    P::config_data(b).store(cfg);
  }
  P::cred_store(b)->save_api_key("openai", "sk-SECRET-key");

  const json s = b._snapshot();
  // The config is taken out to keep the literal readable and is compared on its own below.
  json without_config = s;
  without_config.erase("config");
  // Text is compared instead of values because key order, spacing, number format and unescaped
  // Turkish letters are all part of the check.
  EXPECT_EQ(qv::json_text(without_config),
            std::string(R"({"authed": true, "guest_browsing": false, "email": "oyuncu@example.com", "nickname": "", )"
                        R"("referral_code": "", "device_status": "—", "quota_remaining_minutes": 12.3, )"
                        R"("quota_limit_minutes": 7.2, "online": true, "is_admin": false, "app_version": ")") +
                qv::relay_kit::CLIENT_APP_VERSION +
                R"(", "must_upgrade": false, "outdated": false, "version_warning": "", "download_url": "", )"
                R"("discord_invite_url": "", "active_terms_version": "v2.5", )"
                R"("terms_summary": "İlk kullanım koşulları ve KVKK aydınlatma metni.", "terms_policy_sha256": "", )"
                R"("privacy_policy_sha256": "", "requires_terms_acceptance": false, "voice_consent_accepted": false, )"
                R"("advanced_suite_unlocked": false, "age_18_confirmed": false, "unfiltered_profanity_enabled": false, )"
                R"("announcements": [], "feature_kill_switches": {"*": {"voice_troll": true, "show_overlay": true}, )"
                R"(" rainbow six siege ": {"auto_chat": 1}}, "killed_features": ["auto_chat", "voice_troll"], )"
                R"("advanced_states": {"auto_chat": false, "auto_ptt": false, "screen_read": false, "voice_troll": false}, )"
                R"("running": false, "byok_status": {"groq": false, "openai": true}})");
  EXPECT_EQ(s["config"], *P::config_data(b).get());
  // The config was erased from the text above, so this list is what pins its place, between
  // killed_features and advanced_states.
  const std::vector<std::string> expected_keys = {
      "authed", "guest_browsing", "email", "nickname", "referral_code", "device_status",
      "quota_remaining_minutes", "quota_limit_minutes", "online", "is_admin", "app_version", "must_upgrade",
      "outdated", "version_warning", "download_url", "discord_invite_url", "active_terms_version",
      "terms_summary", "terms_policy_sha256", "privacy_policy_sha256", "requires_terms_acceptance",
      "voice_consent_accepted", "advanced_suite_unlocked", "age_18_confirmed", "unfiltered_profanity_enabled",
      "announcements", "feature_kill_switches", "killed_features", "config", "advanced_states", "running",
      "byok_status"};
  std::vector<std::string> keys;
  for (const auto& item : s.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, expected_keys);

  // What reaches the page: the fixed head, the same text, no secret anywhere.
  auto window = std::make_shared<qv::test::RecordingPageWindow>();
  // The window is attached before the push, and exactly one script must arrive, built from the
  // same snapshot.
  b.attach_window(window);
  b._push_snapshot();
  ASSERT_EQ(window->scripts().size(), 1u);
  const std::string script = window->scripts()[0];
  EXPECT_EQ(script, ms::page_script("__qvSyncState", {s}));
  EXPECT_NE(script.find("\"terms_summary\": \"İlk kullanım"), std::string::npos);
  EXPECT_EQ(script.find("SECRET"), std::string::npos);
}

TEST_F(Snapshot, ElevationIsAskedForEverySnapshot) {
  EXPECT_FALSE(bridge->_snapshot()["is_admin"].get<bool>());
  PinnedElevation admin(true);
  // This override is nested inside the fixture's. The existing bridge must see the new answer, so
  // elevation cannot be remembered from the first snapshot.
  qv::win::ScopedShell32Override use_admin(admin);
  EXPECT_TRUE(bridge->_snapshot()["is_admin"].get<bool>());
}

TEST_F(Snapshot, AStoreReadErrorFailsThePushAndQueuesNothing) {
  auto window = std::make_shared<qv::test::FakeHostWindow>();
  bridge->attach_window(window);
  // The snapshot needs the store for byok_status, so a failed read throws while it is being built.
  // At that point no script may be pending and no sender started, or the page could receive a
  // partial state.
  credentials.fail_read = qv::win::ERROR_NO_SUCH_LOGON_SESSION;
  EXPECT_THROW(bridge->_push_snapshot(), qv::own_keys::CredentialStoreError);
  EXPECT_FALSE(P::_js_thread(*bridge).valid());
  EXPECT_FALSE(P::_js_snapshot_pending(*bridge).has_value());
  EXPECT_TRUE(window->scripts().empty());
  window->close();
}

}  // namespace
