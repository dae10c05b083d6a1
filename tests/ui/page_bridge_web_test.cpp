// The page with the real bridge behind it: the page-loaded start-up's snapshot renders, the
// devices arrive, what the user changes reaches the settings file typed as it holds them, a
// sign-in by clicks against the fake product server shows the account or the server's refusal,
// and signed out without a browser the controls say why nothing happened.
#include "support/services.h"  // gtest before Xlib

#include <filesystem>

#include "main_shell/bridge_devices.h"
#include "support/fake_product_server.h"
#include "page_fixtures.h"
#include "page_clicks.h"

namespace ms = qv::main_shell;
using P = qv::test::BridgeTestPeer;
using qv::test::PageHands;
using qv::test::PageHarness;
using qv::test::page_json;

namespace {

// A real bridge on `server_url` behind the page `h` shows.
std::shared_ptr<ms::DesktopWebViewBridge> bridge_behind(PageHarness& h, qv::test::BridgeTestHome& home,
                                                       const std::string& server_url) {
  auto options = home.options();
  options.server_url = server_url;
  auto bridge = home.make(options);
  ms::DesktopWebViewBridge* b = bridge.get();
  // The lambda holds only a raw pointer, so it does not keep the bridge alive: the caller must
  // hold the returned pointer for as long as the harness may still hand over a window.
  h.forward_to(bridge->js_api(), [b](const std::shared_ptr<qv::webview_host::Window>& w) { b->attach_window(w); });
  return bridge;
}

// Polls `pred` every 20 ms until it holds or `seconds` have passed. The predicate runs on the
// calling thread, so a slow one stretches the wait beyond the limit.
bool wait_for(const std::function<bool()>& pred, double seconds = 5.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline: a condition that came true during the final sleep still
  // counts, and with zero seconds `pred` is still asked once.
  return pred();
}

TEST(PageWithTheBridge, StartUpRendersAndChangesReachTheSettingsFile) {
  QV_REQUIRE_SERVICE("web");
  // Stands in for the machine's own device listing, so the expected labels are fixed. Declared
  // before `home` and the bridge, it is destroyed after them and covers the bridge's whole life.
  ms::ScopedAudioDeviceListingOverride listing{[] {
    qv::sound_core::AudioDeviceLists l;
    l.inputs = {{0, "[0] Kulaklık mikrofonu"}};
    l.outputs = {{1, "[1] qv_cable"}};
    return l;
  }};
  qv::test::BridgeTestHome home;
  auto bridge = home.make();
  const std::string config_file = P::config_path(*bridge);
  // Reads and parses the file anew on each call, so the waits below see what was really written to
  // disk and not what the bridge holds in memory.
  auto settings = [&] { return page_json::parse(qv::test::read_file_bytes(config_file)); };
  PageHarness h(QV_UI_PAGE);
  h.forward_to(bridge->js_api(), [&](const std::shared_ptr<qv::webview_host::Window>& w) { bridge->attach_window(w); });
  h.run([&](PageHarness& p) {
    // The version text is the sign that the first snapshot was rendered. A failed ASSERT leaves
    // only this lambda, so the shutdown after `h.run` is still reached.
    ASSERT_TRUE(wait_for([&] { return qv::test::text_of(p, "app-version") == "1.0.0"; })) << "no snapshot";
    EXPECT_EQ(qv::test::text_of(p, "terms-version"), "v2.5");
    // Two options for one listed input: the list has an entry of its own at index 0, and the
    // microphone follows at index 1.
    ASSERT_TRUE(wait_for([&] { return p.eval("document.getElementById('dev-input').options.length") == 2; }));
    EXPECT_EQ(p.eval("document.getElementById('dev-input').options[1].textContent"), "[0] Kulaklık mikrofonu");

    PageHands hands(p);
    hands.open_view("sound");
    hands.click("input[data-key=mic_clarity_boost]");
    // The file may not exist before the first save, so its existence is checked first; the &&
    // keeps `settings()` from parsing a file that is not there.
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(config_file) && settings()["mic_clarity_boost"] == false; }));
    hands.click_range("input[data-key=game_volume]", 0.9);
    // Where on the track the click lands decides the number, so the wait is only for the value to
    // leave 40.
    ASSERT_TRUE(wait_for([&] { return settings()["game_volume"] != 40; }));
    // An input's value is a string in the page. Had it been passed on as it is, the file would
    // hold something like "90" instead of 90, and this check would fail.
    EXPECT_TRUE(settings()["game_volume"].is_number_integer());

    hands.open_view("hotkeys");
    hands.click("#hk-hotkey_screen_read");
    // Ctrl goes down before F8 and up after it, so the page sees F8 with the modifier held and
    // records "ctrl+F8" instead of F8 alone.
    hands.keys().key(XK_Control_L, true);
    hands.keys().tap(XK_F8);
    hands.keys().key(XK_Control_L, false);
    ASSERT_TRUE(wait_for([&] { return settings()["hotkey_screen_read"] == "ctrl+F8"; }));
    // the save's snapshot comes back and shows it
    EXPECT_TRUE(wait_for([&] { return qv::test::text_of(p, "hk-hotkey_screen_read") == "ctrl+F8"; }));

    hands.open_view("advanced");
    // Setting `value` from script fires no event, so the change event is sent by hand; without it
    // the page would not notice the new language.
    p.eval("(() => { const e = document.getElementById('sel-app-lang'); e.value = 'de'; e.dispatchEvent(new Event('change')); })()");
    ASSERT_TRUE(wait_for([&] { return settings()["app_language"] == "de"; }));
    EXPECT_TRUE(wait_for([&] { return p.eval("document.querySelector('nav button[data-view=sound]').textContent") == "Audio"; }));
  });
  bridge->shutdown();
}

TEST(PageWithTheBridge, SignInByClicksShowsTheAccountOrTheServersRefusal) {
  QV_REQUIRE_SERVICE("web");
  qv::test::FakeProductServer server;
  server.add_user("oyuncu@example.com", "gizli", "Kedi");
  qv::test::BridgeTestHome home;
  PageHarness h(QV_UI_PAGE);
  // `server` and `home` are declared earlier and so outlive this bridge, which talks to the one
  // and was made by the other.
  auto bridge = bridge_behind(h, home, server.base_url());
  h.run([&](PageHarness& p) {
    ASSERT_TRUE(wait_for([&] { return qv::test::text_of(p, "app-version") == "1.0.0"; })) << "no snapshot";
    PageHands hands(p);
    hands.open_view("account");
    hands.click("#btn-guest");
    EXPECT_TRUE(wait_for([&] { return qv::test::text_of(p, "nav-user") == "Misafir"; })) << qv::test::text_of(p, "nav-user");
    EXPECT_TRUE(qv::test::shown(p, "guest-banner")) << "guest mode says what it is";
    hands.type("#li-email", "oyuncu@example.com");
    hands.type("#li-pass", "yanlış");
    hands.click("#btn-login");
    // All toasts are joined with '|', so the exact comparison also demands that the refusal is the
    // only toast on screen.
    EXPECT_TRUE(wait_for([&] {
      return p.eval("[...document.querySelectorAll('#toasts .toast')].map(e => e.textContent).join('|')") == "E-posta veya parola hatalı.";
    })) << p.eval("document.getElementById('toasts').textContent").dump();
    EXPECT_EQ(p.eval("document.getElementById('li-pass').value"), "yanlış");  // kept for a second try
    hands.type("#li-pass", "gizli");
    hands.click("#btn-login");
    ASSERT_TRUE(wait_for([&] { return qv::test::shown(p, "acc-in"); })) << "not signed in";
    EXPECT_FALSE(qv::test::shown(p, "guest-banner"));
    EXPECT_EQ(qv::test::text_of(p, "ac-email"), "oyuncu@example.com");
    // The quota gets a wait of its own, as it need not be there at the moment the account panel
    // appears.
    EXPECT_TRUE(wait_for([&] { return qv::test::text_of(p, "ac-quota") == "42.5 / 60.0"; })) << qv::test::text_of(p, "ac-quota");
    EXPECT_EQ(p.eval("document.getElementById('li-pass').value"), "");
    // the session's secrets never reach the page
    const std::string page = p.eval("document.documentElement.outerHTML + [...document.querySelectorAll('input')].map(e => e.value).join('|')").get<std::string>();
    // `page` adds the inputs' live values because outerHTML does not contain typed text. The token
    // is compared before the logout, while there is one: an empty string would be found at
    // position 0 and fail the check.
    EXPECT_EQ(page.find(qv::test::BridgeTestPeer::session_token(*bridge).load()), std::string::npos);
    EXPECT_EQ(page.find("gizli"), std::string::npos);
    hands.click("#btn-logout");
    EXPECT_TRUE(wait_for([&] { return qv::test::shown(p, "acc-out"); })) << "still signed in";
    EXPECT_EQ(qv::test::text_of(p, "nav-user"), "Giriş yapılmadı");
  });
  bridge->shutdown();
}

TEST(PageWithTheBridge, SignedOutWithoutABrowserTheControlsSayWhy) {
  QV_REQUIRE_SERVICE("web");
  // No browser answers the opener here (the variable names none, and no handler is registered).
  ::setenv("BROWSER", "/nonexistent/qv-no-browser", 1);
  qv::test::BridgeTestHome home;
  PageHarness h(QV_UI_PAGE);
  // The .invalid domain is reserved and never resolves, so no server can answer. The same address
  // comes back in the link dialog at the end.
  auto bridge = bridge_behind(h, home, "https://qv.invalid");
  h.run([&](PageHarness& p) {
    ASSERT_TRUE(wait_for([&] { return qv::test::text_of(p, "app-version") == "1.0.0"; })) << "no snapshot";
    PageHands hands(p);
    hands.click("#btn-run");
    EXPECT_TRUE(wait_for([&] {
      // Only the start of the text is compared, since the message may go on with a further reason,
      // such as the server being out of reach.
      return p.eval("[...document.querySelectorAll('#toasts .toast')].map(e => e.textContent).join('|')").get<std::string>().rfind("Önce giriş yapın.", 0) == 0;
    })) << p.eval("document.getElementById('toasts').textContent").dump();
    hands.open_view("support");
    hands.click("#btn-discord");
    // Without a dialog `dataset.kind` is undefined; the || '' turns that into a string that can be
    // compared. The opener gets ten seconds instead of the default five to give up.
    EXPECT_TRUE(wait_for([&] { return p.eval("document.getElementById('modal').dataset.kind || ''") == "link"; }, 10.0));
    EXPECT_EQ(qv::test::text_of(p, "link-url"), "https://qv.invalid/#hesap");
  });
  // The bridge shuts down while BROWSER still names no browser; the variable is removed only
  // afterwards.
  bridge->shutdown();
  ::unsetenv("BROWSER");
}

}  // namespace
