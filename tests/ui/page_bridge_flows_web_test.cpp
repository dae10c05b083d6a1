// The page with the real bridge and the fake product server behind it, by clicks: consents the
// server stores (and the notice whose digest it gets), a feature the server switched off, the
// own-callout cap, a provider key kept out of the page and the files, and the close that exits.
#include "support/services.h"  // gtest before Xlib

#include <filesystem>

#include "own_keys/credential_store.h"
#include "support/fake_product_server.h"
#include "page_fixtures.h"
#include "page_clicks.h"

namespace ms = qv::main_shell;
using P = qv::test::BridgeTestPeer;
using qv::test::PageHands;
using qv::test::PageHarness;
using qv::test::page_json;
using qv::test::text_of;
using qv::test::wait_until;

namespace {

std::string toasts(PageHarness& p) {
  return p.eval("[...document.querySelectorAll('#toasts .toast')].map(e => e.textContent).join('|')").get<std::string>();
}

// The stored consents under `feature_key`.
std::vector<qv::test::FakeProductServer::json> consents_of(const qv::test::FakeProductServer& server,
                                                           const std::string& feature_key) {
  std::vector<qv::test::FakeProductServer::json> out;
  for (const auto& c : server.consents()) {
    if (c.value("feature_key", "") == feature_key) out.push_back(c);
  }
  return out;
}

// A signed-in bridge on the fake server, its window ready for the page.
class PageOnTheServer : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("web");
    server.add_user("oyuncu@example.com", "gizli", "Kedi");
  }
  void start(qv::main_shell::BridgeOptions options) {
    options.server_url = server.base_url();
    options.enable_hotkeys = false;
    bridge = home.make(options);
    auto [access, refresh] = server.open_session("oyuncu@example.com");
    P::session_token(*bridge).store(access);
    P::refresh_token(*bridge).store(refresh);
    P::user_email(*bridge).store("oyuncu@example.com");
    qv::test::set_config_key(*bridge, "game_profile", "Valorant");
    h.forward_to(bridge->js_api(), [this](const std::shared_ptr<qv::webview_host::Window>& w) { bridge->attach_window(w); });
  }
  void start() { start(home.options()); }
  void TearDown() override {
    if (bridge) bridge->shutdown();
  }
  // The page shows the signed-in account (by nickname once the profile sync answered).
  ::testing::AssertionResult ready(PageHarness& p) {
    const auto signed_in = [&] {
      const std::string user = text_of(p, "nav-user");
      return text_of(p, "app-version") == "1.0.0" && (user == "Kedi" || user == "oyuncu@example.com");
    };
    if (wait_until(signed_in, 10.0)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not signed in on the page: " << text_of(p, "nav-user") << " " << toasts(p);
  }

  qv::test::FakeProductServer server;
  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
  PageHarness h{QV_UI_PAGE};
};

TEST_F(PageOnTheServer, ConsentsByClicksAreStoredAndAKilledFeatureStaysOff) {
  server.set_session_extras({{"feature_kill_switches", {{"valorant", {{"screen_read", true}}}}}});
  start();
  h.run([&](PageHarness& p) {
    ASSERT_TRUE(ready(p));
    PageHands hands(p);

    // run without the voice consent: its dialog; accepted, the server holds it and the run starts
    hands.click("#btn-run");
    ASSERT_TRUE(wait_until([&] { return p.eval("document.getElementById('modal').getAttribute('data-kind')") == "voice"; }, 5.0));
    EXPECT_FALSE(P::running(*bridge).load());
    hands.click("#dlg-accept");
    ASSERT_TRUE(wait_until([&] { return consents_of(server, "VOICE_MIC_PROCESSING").size() == 1; }, 5.0));
    EXPECT_EQ(consents_of(server, "VOICE_MIC_PROCESSING")[0].value("action", ""), "ACCEPTED");
    server.set_session_extras({{"feature_kill_switches", {{"valorant", {{"screen_read", true}}}}},
                               {"voice_consent_accepted", true}});  // as the server now answers
    ASSERT_TRUE(wait_until([&] { return !qv::test::shown(p, "modal-box"); }, 5.0)) << "the dialog stays";
    hands.click("#btn-run");
    EXPECT_TRUE(wait_until([&] { return text_of(p, "run-state") == "Çalışıyor"; }, 5.0)) << toasts(p);
    EXPECT_TRUE(P::running(*bridge).load());

    // the suite notice as shown is the text whose digest the server gets
    qv::test::open_view(p, "advanced");
    hands.click("#btn-unlock");
    const std::string notice = p.eval("document.querySelector('#modal-box .notice').textContent").get<std::string>();
    EXPECT_NE(notice.find("Sürüm: v2.5"), std::string::npos) << notice;
    hands.click("#dlg-accept");
    ASSERT_TRUE(wait_until([&] { return consents_of(server, "ADV_SUITE_UNLOCK").size() == 1; }, 5.0));
    EXPECT_EQ(consents_of(server, "ADV_SUITE_UNLOCK")[0].value("policy_text_sha256", ""), qv::test::fake_sha256_hex(notice));
    ASSERT_TRUE(wait_until([&] { return text_of(p, "suite-state") == "Gelişmiş özellikler açık."; }, 5.0));

    // screen reading, switched off by the server for the selected game: refused by name, shown off
    ASSERT_TRUE(wait_until([&] { return text_of(p, "adv-k-screen_read") == "(sunucu kapattı)"; }, 10.0));
    hands.click("#adv-screen_read");
    EXPECT_TRUE(wait_until([&] { return toasts(p).find("seçili oyun (Valorant)") != std::string::npos; }, 5.0)) << toasts(p);
    EXPECT_EQ(p.eval("document.getElementById('adv-screen_read').checked"), false);
    EXPECT_TRUE(consents_of(server, "ADV_SCREEN_READ").empty());
    // a read now is refused by name too, and a toggle still shown on goes off
    p.eval("document.getElementById('adv-screen_read').checked = true");
    hands.open_view("overlay");
    hands.click("#btn-read-now");
    EXPECT_TRUE(wait_until([&] { return toasts(p).find("Ekran/sohbet okuma özelliği (Valorant)") != std::string::npos; }, 5.0))
        << toasts(p);
    EXPECT_EQ(p.eval("document.getElementById('adv-screen_read').checked"), false);
  });
}

TEST_F(PageOnTheServer, TheTwentySixthOwnCalloutIsRefusedOnScreen) {
  start();
  page_json stored = page_json::array();
  for (int i = 0; i < 24; ++i) stored.push_back({{"label", "Etiket " + std::to_string(i)}, {"text", "Text " + std::to_string(i)}});
  qv::test::set_config_key(*bridge, "custom_callouts", stored);
  h.run([&](PageHarness& p) {
    ASSERT_TRUE(ready(p));
    PageHands hands(p);
    hands.open_view("callout");
    ASSERT_TRUE(wait_until([&] { return text_of(p, "co-count") == "24 / 25"; }, 5.0)) << text_of(p, "co-count");
    hands.type("#co-label", "Geri çekil");
    hands.type("#co-text", "Fall back!");
    hands.click("#btn-co-add");
    ASSERT_TRUE(wait_until([&] { return text_of(p, "co-count") == "25 / 25"; }, 5.0)) << text_of(p, "co-count");
    EXPECT_EQ(text_of(p, "co-cap"), "Sınıra ulaşıldı.");
    EXPECT_EQ(p.eval("document.getElementById('btn-co-add').disabled"), true);
    // a page that still offers the button: the bridge's refusal reaches the user
    hands.type("#co-label", "Bir daha");
    hands.type("#co-text", "Once more");
    p.eval("document.getElementById('btn-co-add').disabled = false");
    hands.click("#btn-co-add");
    EXPECT_TRUE(wait_until([&] { return toasts(p) == "En fazla 25 özel callout ekleyebilirsiniz."; }, 5.0)) << toasts(p);
    EXPECT_EQ(P::config_data(*bridge).get()->at("custom_callouts").size(), 25u);
    EXPECT_EQ(text_of(p, "co-count"), "25 / 25");
  });
}

TEST_F(PageOnTheServer, ASavedKeyShowsAsSavedAndIsInNoPageAndNoFile) {
  QV_REQUIRE_SERVICE("keyring");
  // the real keyring, under a namespace of this run's own
  auto store = std::make_shared<qv::own_keys::WindowsCredentialStore>("QVPageTest-" + std::to_string(::getpid()));
  auto options = home.options();
  options.cred_store = store;
  start(options);
  const std::string key = "gsk_page_test_9f3c1a7e";
  h.run([&](PageHarness& p) {
    ASSERT_TRUE(ready(p));
    PageHands hands(p);
    hands.open_view("advanced");
    hands.type("#key-groq", key);
    hands.click("#btn-key-save-groq");
    ASSERT_TRUE(wait_until([&] { return text_of(p, "byok-groq") == "kayıtlı"; }, 5.0)) << toasts(p);
    EXPECT_EQ(p.eval("document.getElementById('key-groq').value"), "");
    const std::string page = p.eval("document.documentElement.outerHTML + [...document.querySelectorAll('input')].map(e => e.value).join('|')").get<std::string>();
    EXPECT_EQ(page.find(key), std::string::npos);
  });
  EXPECT_EQ(bridge->_snapshot().at("byok_status").at("groq"), true);
  for (const auto& f : std::filesystem::recursive_directory_iterator(home.root())) {
    if (f.is_regular_file()) {
      EXPECT_EQ(qv::test::read_file_bytes(f.path().string()).find(key), std::string::npos) << f.path();
    }
  }
  store->delete_api_key("groq");
}

TEST_F(PageOnTheServer, TheCloseButtonSetToExitEndsTheWindowLoop) {
  start();
  bool closed_by_page = false;
  h.run([&](PageHarness& p) {
    ASSERT_TRUE(ready(p));
    PageHands hands(p);
    hands.open_view("advanced");
    p.eval("(() => { const e = document.querySelector('select[data-key=close_button_action]'); e.value = 'exit';"
           " e.dispatchEvent(new Event('change')); })()");
    ASSERT_TRUE(wait_until([&] { return P::config_data(*bridge).get()->value("close_button_action", "") == "exit"; }, 5.0));
    hands.click("#btn-close");
    closed_by_page = wait_until([&] { return p.window().is_closed(); }, 10.0);
  });
  EXPECT_TRUE(closed_by_page);
  EXPECT_TRUE(P::_closed(*bridge).load());
}

}  // namespace
