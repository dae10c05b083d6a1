// The page's one call wrapper beside a recording bridge: refusals are shown as sent or in the
// page's words, the consent dialog opens once, a feature the server turned off goes off, a
// failed call becomes an error toast, and a control waits for its call.
#include "support/services.h"  // gtest before Xlib

#include <future>

#include "page_fixtures.h"

using qv::test::PageHarness;
using qv::test::page_json;

namespace {

class PageCalls : public ::testing::Test {
 protected:
  void SetUp() override { QV_REQUIRE_SERVICE("web"); }
  PageHarness h{QV_UI_PAGE};
};

std::string last_toast(PageHarness& p) {
  for (int i = 0; i < 100; ++i) {
    const page_json t = p.eval("(() => { const e = document.querySelector('#toasts .toast:last-child'); return e ? [e.textContent, e.className] : null; })()");
    if (!t.is_null()) return t[0].get<std::string>() + "|" + t[1].get<std::string>();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}
void clear_toasts(PageHarness& p) { p.eval("document.getElementById('toasts').replaceChildren()"); }

TEST_F(PageCalls, RefusalsAndFailuresReachTheUser) {
  const page_json snap = qv::test::real_snapshot([](qv::main_shell::DesktopWebViewBridge& b) {
    qv::test::BridgeTestPeer::session_token(b).store("tok");
  });
  h.answer("toggle_running", page_json::parse(R"({"ok": false, "error": "Sunucu şöyle dedi: <b>hayır</b>"})"));
  h.answer("trigger_listen_snippet", page_json::parse(R"({"ok": false})"));
  h.answer("ptt_down", page_json::parse(R"({"ok": false, "requires_voice_consent": true, "error": "Mikrofon ve ses işleme rızası gerekli."})"));
  h.answer_with("test_overlay_preview", [](const page_json&) -> page_json { throw std::runtime_error("boom"); });
  h.answer("trigger_screen_read_now",
           page_json::parse(R"({"ok": false, "killed": true, "error": "Ekran/sohbet okuma özelliği (Valorant) sunucu tarafından geçici olarak devre dışı bırakıldı."})"));
  h.answer("record_advanced_toggle",
           page_json::parse(R"({"ok": false, "killed": true, "error": "Bu özellik (screen_read) seçili oyun (Valorant) için sunucu tarafından geçici olarak devre dışı bırakıldı."})"));
  h.run([&](PageHarness& p) {
    page_json s = snap;
    s["advanced_suite_unlocked"] = true;
    p.run_script(qv::test::sync_script(s));
    p.eval("document.getElementById('btn-run').click()");
    EXPECT_EQ(last_toast(p), "Sunucu şöyle dedi: <b>hayır</b>|toast bad");
    clear_toasts(p);
    p.eval("document.getElementById('btn-snippet').click()");
    EXPECT_EQ(last_toast(p), "İşlem tamamlanamadı.|toast bad");
    clear_toasts(p);
    p.eval("document.getElementById('btn-ov-preview').click()");
    EXPECT_EQ(last_toast(p), "Uygulama yanıt vermedi.|toast bad");

    // the consent refusal and the bridge's own dialog script open one dialog
    p.eval("document.getElementById('btn-ptt').dispatchEvent(new PointerEvent('pointerdown', {button: 0}))");
    ASSERT_TRUE(p.wait_calls("ptt_down"));
    p.run_script("window.__qvOpenVoiceConsent && window.__qvOpenVoiceConsent();");
    ASSERT_TRUE(p.wait_calls("ptt_up"));  // a refused press lets go at once
    EXPECT_EQ(p.eval("document.getElementById('modal').dataset.kind"), "voice");
    EXPECT_EQ(p.eval("document.querySelectorAll('#modal-box h2').length"), 1);
    p.eval("document.getElementById('dlg-cancel').click()");

    // a killed feature goes off, naming the game
    clear_toasts(p);
    p.eval("(() => { const c = document.getElementById('adv-screen_read'); c.click(); return c.checked; })()");
    ASSERT_TRUE(p.wait_calls("record_advanced_toggle"));
    EXPECT_EQ(p.calls_of("record_advanced_toggle").back().args, page_json::parse(R"(["screen_read", true])"));
    EXPECT_NE(last_toast(p).find("Valorant"), std::string::npos);
    EXPECT_EQ(p.eval("document.getElementById('adv-screen_read').checked"), false);
    clear_toasts(p);
    p.eval("document.getElementById('btn-read-now').click()");
    EXPECT_NE(last_toast(p).find("(Valorant)"), std::string::npos);
  });
}

TEST_F(PageCalls, AControlWaitsForItsCall) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  h.answer_with("export_diagnostics", [released](const page_json&) {
    released.wait();
    return page_json::parse(R"({"ok": true, "filename": "a.zip", "path": "/tmp/a.zip"})");
  });
  h.run([&](PageHarness& p) {
    p.eval("document.getElementById('btn-diag').click()");
    ASSERT_TRUE(p.wait_calls("export_diagnostics"));
    EXPECT_EQ(p.eval("document.getElementById('btn-diag').disabled"), true);
    go.set_value();
    for (int i = 0; i < 100 && p.eval("document.getElementById('btn-diag').disabled") == true; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(p.eval("document.getElementById('btn-diag').disabled"), false);
    EXPECT_EQ(qv::test::text_of(p, "diag-out"), "a.zip\n/tmp/a.zip");
  });
}

TEST_F(PageCalls, BrowserSignInWaitsThenExpiresUnlessSignedIn) {
  h.run([&](PageHarness& p) {
    const page_json out = qv::test::real_snapshot();
    p.run_script(qv::test::sync_script(out));
    // the page's clock runs faster here: the wait is the page's own constant
    p.eval("(() => { const real = window.setTimeout; window.setTimeout = (f, ms) => real(f, ms >= 120000 ? 50 : ms); })()");
    p.eval("document.getElementById('btn-google').click()");
    ASSERT_TRUE(p.wait_calls("start_google_login"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(qv::test::text_of(p, "google-state"), "Tarayıcı girişi zaman aşımına uğradı.");
    p.eval("document.getElementById('btn-google').click()");
    ASSERT_TRUE(p.wait_calls("start_google_login", 2));
    for (int i = 0; i < 100 && qv::test::text_of(p, "google-state") != "Tarayıcıda giriş bekleniyor…"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    page_json in = out;
    in["authed"] = true;
    p.run_script(qv::test::sync_script(in));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(qv::test::text_of(p, "google-state"), "");
  });
}

}  // namespace
