// The page's one call wrapper beside a recording bridge: refusals are shown as sent or with the
// reason the page knows, in the interface language; the consent dialog opens once, a feature the
// server turned off goes off, a failed call shows its error, only an unanswered one "no answer",
// a link that did not open offers its address, and a control waits for its call.
#include "support/services.h"  // gtest before Xlib

#include <functional>
#include <future>
#include <vector>

#include "page_fixtures.h"

using qv::test::PageHarness;
using qv::test::page_json;

namespace {

// Each test gets a new fixture object and with it a new harness, so scripted answers and recorded
// calls do not carry over from one test to the next.
class PageCalls : public ::testing::Test {
 protected:
  void SetUp() override { QV_REQUIRE_SERVICE("web"); }
  PageHarness h{QV_UI_PAGE};
};

// Returns the newest toast as "text|class", for example "Kota doldu.|toast bad", or an empty
// string if none appears in about a second. It takes whatever toast is there at once, so an older
// one must be cleared before the action under test, or it would be returned instead.
std::string last_toast(PageHarness& p) {
  for (int i = 0; i < 100; ++i) {
    const page_json t = p.eval("(() => { const e = document.querySelector('#toasts .toast:last-child'); return e ? [e.textContent, e.className] : null; })()");
    if (!t.is_null()) return t[0].get<std::string>() + "|" + t[1].get<std::string>();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}
// replaceChildren without arguments removes every child.
void clear_toasts(PageHarness& p) { p.eval("document.getElementById('toasts').replaceChildren()"); }

TEST_F(PageCalls, RefusalsAndFailuresReachTheUser) {
  const page_json snap = qv::test::real_snapshot([](qv::main_shell::DesktopWebViewBridge& b) {
    qv::test::BridgeTestPeer::session_token(b).store("tok");
  });
  // The markup in the message is deliberate: the toast's textContent keeps the tags only if the
  // page inserted them as plain text. Inserted as HTML, they would vanish from the comparison.
  h.answer("toggle_running", page_json::parse(R"({"ok": false, "error": "Sunucu şöyle dedi: <b>hayır</b>"})"));
  h.answer("trigger_listen_snippet", page_json::parse(R"({"ok": false})"));
  h.answer("ptt_down", page_json::parse(R"({"ok": false, "requires_voice_consent": true, "error": "Mikrofon ve ses işleme rızası gerekli."})"));
  // Throws instead of returning a refusal, to take the path of a failed call; the exception's
  // message is what the toast has to show.
  h.answer_with("test_overlay_preview", [](const page_json&) -> page_json { throw std::runtime_error("Overlay başlatılamadı."); });
  h.answer("trigger_screen_read_now",
           page_json::parse(R"({"ok": false, "killed": true, "error": "Ekran/sohbet okuma özelliği (Valorant) sunucu tarafından geçici olarak devre dışı bırakıldı."})"));
  h.answer("record_advanced_toggle",
           page_json::parse(R"({"ok": false, "killed": true, "error": "Bu özellik (screen_read) seçili oyun (Valorant) için sunucu tarafından geçici olarak devre dışı bırakıldı."})"));
  h.run([&](PageHarness& p) {
    // Works on a copy of the real snapshot, so the page gets the bridge's full set of fields with
    // only the unlock flag changed.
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
    EXPECT_EQ(last_toast(p), "Overlay başlatılamadı.|toast bad") << "a method that failed says why";

    // the consent refusal and the bridge's own dialog script open one dialog
    p.eval("document.getElementById('btn-ptt').dispatchEvent(new PointerEvent('pointerdown', {button: 0}))");
    // Waits until the press has reached the bridge before the script below asks for the same
    // dialog a second time.
    ASSERT_TRUE(p.wait_calls("ptt_down"));
    p.run_script("window.__qvOpenVoiceConsent && window.__qvOpenVoiceConsent();");
    // The test sends no pointerup, so a recorded `ptt_up` can only come from the page reacting to
    // the refusal.
    ASSERT_TRUE(p.wait_calls("ptt_up"));  // a refused press lets go at once
    EXPECT_EQ(p.eval("document.getElementById('modal').dataset.kind"), "voice");
    // One heading means one dialog; a second one stacked in the box would bring its own h2.
    EXPECT_EQ(p.eval("document.querySelectorAll('#modal-box h2').length"), 1);
    p.eval("document.getElementById('dlg-cancel').click()");

    // a killed feature goes off, naming the game
    clear_toasts(p);
    // The click itself ticks the box, and the refusal has to untick it again. The recorded
    // arguments show that the page did ask to switch it on.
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

TEST_F(PageCalls, ARefusalWithoutTextNamesTheReasonTheSnapshotGives) {
  // One row: `state` edits a copy of a snapshot, `button` is the id to click, `method` the bridge
  // call that answers with `reply`, and `toast` the expected text without its class.
  struct Case {
    std::function<void(page_json&)> state;
    std::string button, method;
    page_json reply;
    std::string toast;
  };
  // `out` and `in` come from the same kind of bridge and differ by the stored session token:
  // signed out and signed in.
  const page_json out = qv::test::real_snapshot();
  const page_json in = qv::test::real_snapshot([](qv::main_shell::DesktopWebViewBridge& b) {
    qv::test::BridgeTestPeer::session_token(b).store("tok");
  });
  const page_json refused = page_json::parse(R"({"ok": false})");
  const auto english = [](page_json& s) { s["config"]["app_language"] = "en"; };
  // Rows that set `authed` do so to keep "sign in first" from being the reason named, so that the
  // upgrade or the terms can be. The first row combines two reasons: signed out and offline give
  // both sentences in one toast.
  const std::vector<Case> cases = {
      {[](page_json& s) { s["online"] = false; }, "btn-run", "toggle_running", refused,
       "Önce giriş yapın. Sunucuya şu an ulaşılamıyor; internet bağlantınızı kontrol edin."},
      {english, "btn-run", "toggle_running", refused, "Sign in first."},
      {[](page_json& s) { s["authed"] = true; s["must_upgrade"] = true; }, "btn-snippet", "trigger_listen_snippet", refused,
       "Zorunlu güncelleme gerekli."},
      {[](page_json& s) { s["authed"] = true; s["requires_terms_acceptance"] = true; s["config"]["app_language"] = "de"; },
       "btn-run", "toggle_running", refused, "Bitte akzeptieren Sie zuerst die neuen Nutzungsbedingungen."},
      // the bridge's shared refusals in the interface language; other texts as sent
      {english, "btn-typed", "translate_text", page_json::parse(R"({"ok": false, "error": "Zorunlu güncelleme gerekli."})"),
       "A required update must be installed first."},
      {english, "btn-typed", "translate_text", page_json::parse(R"({"ok": false, "error": "Kota doldu."})"), "Kota doldu."},
      {[](page_json& s) { s["authed"] = true; }, "btn-run", "toggle_running", refused, "İşlem tamamlanamadı."},
  };
  h.run([&](PageHarness& p) {
    for (const auto& c : cases) {
      // The || binds tighter than the ?:, so the typed-text rows and the row expecting the general
      // text start signed in and the rest signed out. The copy is fresh for each row, so the
      // language or flags of one row do not leak into the next.
      page_json s = c.button == "btn-typed" || c.toast == "İşlem tamamlanamadı." ? in : out;
      c.state(s);
      // Several rows share a method, so its answer is set again before each click.
      h.answer(c.method, c.reply);
      p.run_script(qv::test::sync_script(s));
      // Cancels a dialog if one is open after the new snapshot; without one the && makes this do
      // nothing.
      p.eval("document.getElementById('dlg-cancel') && document.getElementById('dlg-cancel').click()");
      clear_toasts(p);
      p.eval("document.getElementById('typed-line').value = 'selam'");
      // dump() turns the id into a quoted and escaped script string: btn-run becomes "btn-run"
      // with its quotes.
      p.eval("document.getElementById(" + page_json(c.button).dump() + ").click()");
      EXPECT_EQ(last_toast(p), c.toast + "|toast bad") << c.method;
    }
    // a press refused while the device list holds no microphone
    page_json s = in;
    // Syncing the signed-in snapshot again undoes the last row's state, which leaves the empty
    // device list as the reason to name.
    p.run_script(qv::test::sync_script(s));
    p.run_script("window.__qvPopulateAudioDevices({\"inputs\": [], \"outputs\": [], \"loopbacks\": []});");
    h.answer("ptt_down", refused);
    clear_toasts(p);
    p.eval("document.getElementById('btn-ptt').dispatchEvent(new PointerEvent('pointerdown', {button: 0}))");
    EXPECT_EQ(last_toast(p), "Mikrofon bulunamadı: bir mikrofon bağlayın veya Ses sekmesinden seçin.|toast bad");
  });
}

TEST_F(PageCalls, ALinkThatDidNotOpenOffersItsAddressToCopy) {
  const std::string url = "https://discord.example/davet?x=1";
  h.answer("open_discord_url", page_json{{"ok", false}, {"error", "Bağlantı açılamadı."}, {"url", url}});
  h.run([&](PageHarness& p) {
    p.run_script(qv::test::sync_script(qv::test::real_snapshot()));
    qv::test::open_view(p, "support");
    p.eval("document.getElementById('btn-discord').click()");
    ASSERT_TRUE(p.wait_calls("open_discord_url"));
    // `wait_calls` tells that the call was made, not that the page has dealt with its answer, so
    // the dialog gets up to about a second to open.
    for (int i = 0; i < 100 && p.eval("document.getElementById('modal').dataset.kind || ''") != "link"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(p.eval("document.getElementById('modal').dataset.kind"), "link");
    EXPECT_EQ(qv::test::text_of(p, "link-url"), url);
    p.eval("document.getElementById('dlg-copy-url').click()");
    ASSERT_TRUE(p.wait_calls("copy_text"));
    // The whole address, query included, must be the single argument, unchanged.
    EXPECT_EQ(p.calls_of("copy_text").back().args, page_json::array({url}));
    // The class is "toast" without "bad": a success and not a refusal.
    EXPECT_EQ(last_toast(p), "Kopyalandı.|toast");
  });
}

TEST_F(PageCalls, AControlWaitsForItsCallAndALateOneIsReported) {
  std::promise<void> go;
  // The answer below is stored as a copyable function, and a shared future can be copied into it
  // where a plain one could only be moved.
  std::shared_future<void> released = go.get_future().share();
  // Blocks the answer until `go` is set, so the call stays open for as long as the test wants.
  h.answer_with("export_diagnostics", [released](const page_json&) {
    released.wait();
    return page_json::parse(R"({"ok": true, "filename": "a.zip", "path": "/tmp/a.zip"})");
  });
  h.run([&](PageHarness& p) {
    // the page's clock runs faster here: the wait is the page's own constant
    p.eval("(() => { const real = window.setTimeout; window.setTimeout = (f, ms) => real(f, ms >= 60000 ? 50 : ms); })()");
    // The shortened setTimeout must be in place before this click, as the page starts its timer
    // with the call. Waits of 60000 ms or more now take 50 ms; shorter ones keep their length.
    p.eval("document.getElementById('btn-diag').click()");
    ASSERT_TRUE(p.wait_calls("export_diagnostics"));
    EXPECT_EQ(p.eval("document.getElementById('btn-diag').disabled"), true);
    // only a call without an answer in time says the application did not answer
    EXPECT_EQ(last_toast(p), "Uygulama yanıt vermedi.|toast bad");
    clear_toasts(p);
    // Made while the export is still held back, this shows that one open call does not block
    // another.
    p.eval("document.getElementById('btn-refresh').click()");
    ASSERT_TRUE(p.wait_calls("refresh_all"));
    // Four times the shortened wait of 50 ms: if the answered call had left its timer running, the
    // "no answer" toast would be on screen by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(p.eval("document.querySelectorAll('#toasts .toast').length"), 0) << "a quick answer says nothing";
    go.set_value();
    // The answer now travels from the released handler to the page, so the button is polled rather
    // than read once.
    for (int i = 0; i < 100 && p.eval("document.getElementById('btn-diag').disabled") == true; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(p.eval("document.getElementById('btn-diag').disabled"), false);
    // An answer that comes after the "no answer" toast is still used: the file name and path are
    // shown.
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
    // Well beyond the 50 ms that the long wait has been cut to, so the expiry text must be there.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(qv::test::text_of(p, "google-state"), "Tarayıcı girişi zaman aşımına uğradı.");
    p.eval("document.getElementById('btn-google').click()");
    // The count is a total, so 2 means the second click also reached the bridge after the first
    // sign-in expired.
    ASSERT_TRUE(p.wait_calls("start_google_login", 2));
    // The waiting text lasts only about 50 ms here, hence the finer step of 5 ms: the signed-in
    // snapshot should arrive while the sign-in is still pending.
    for (int i = 0; i < 100 && qv::test::text_of(p, "google-state") != "Tarayıcıda giriş bekleniyor…"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    page_json in = out;
    in["authed"] = true;
    p.run_script(qv::test::sync_script(in));
    // Lets the second sign-in's 50 ms run out as well. An empty text afterwards shows that its
    // expiry wrote nothing once the account was signed in.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(qv::test::text_of(p, "google-state"), "");
  });
}

}  // namespace
