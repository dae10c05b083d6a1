// The page by pointer and keyboard beside a recording bridge: together the click paths reach
// every page-callable method (but shutdown) by the bridge's names, with arguments the bridge
// accepts and settings typed as the settings file holds them.
#include "support/services.h"  // gtest before Xlib

#include <set>

#include "page_fixtures.h"
#include "page_clicks.h"
#include "sound_core/input_keys.h"

namespace ms = qv::main_shell;
using qv::test::PageHands;
using qv::test::PageHarness;
using qv::test::page_json;
using qv::test::sync_script;

namespace {

// Fixture for walking the page with a real pointer and keyboard. Each test loads one of the two
// snapshots through sync_script and then reads back the calls the harness recorded. The snapshots
// come from a bridge that real_snapshot has already shut down, so a click never changes them: a
// test that needs another state copies a snapshot, edits it and pushes it itself.
class PageClicks : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("web");
    signed_out = qv::test::real_snapshot();
    // Both fields belong to the signed-out state because the first test clicks #btn-download while
    // this snapshot is loaded.
    signed_out["outdated"] = true;
    signed_out["version_warning"] = "Yeni sürüm var.";
    signed_in = qv::test::real_snapshot([](ms::DesktopWebViewBridge& b) {
      // The setup callback runs before the bridge takes its snapshot, so the token and the address
      // must be stored here to appear in it.
      qv::test::BridgeTestPeer::session_token(b).store("tok");
      qv::test::BridgeTestPeer::user_email(b).store("oyuncu@example.com");
    });
  }
  PageHarness h{QV_UI_PAGE};
  page_json signed_out, signed_in;
};

// Clicks `selector` and answers the arguments of the one new call of `method`.
page_json click_for(PageHarness& p, PageHands& hands, const std::string& selector, const std::string& method) {
  // Counted before the click, so that an earlier call of the same method cannot pass for this one.
  // If opening a view already made one get_quick_callouts call, the refresh click has to bring the
  // count to 2.
  const size_t before = p.calls_of(method).size();
  hands.click(selector);
  // The fatal gtest assertions need a void function, so a missing call is recorded as a plain
  // failure and null is returned. The walk goes on, and callers that index into the result must
  // first check that it is an array.
  if (!p.wait_calls(method, before + 1)) {
    ADD_FAILURE() << selector << " did not call " << method;
    return nullptr;
  }
  const auto c = p.calls_of(method).back();
  // A call can arrive and still be refused, so reaching the method is not enough.
  EXPECT_EQ(c.refusal, "") << method;
  return c.args;
}

// One long walk through the views, with state carried from step to step: the loaded snapshot, the
// open view and the texts already typed. A step moved elsewhere may no longer find its button. An
// ASSERT inside the lambda leaves only the lambda, but that also drops the coverage check at its
// end.
TEST_F(PageClicks, TogetherTheClickPathsReachEveryMethod) {
  // The answers are set before the run so that the first call already finds them. The first
  // callout is custom and carries custom_index 0, which the delete button sends back; the second
  // has no custom fields and is used for sending.
  h.answer("get_quick_callouts",
           page_json::parse(R"({"ok": true, "game": "Valorant", "target_lang": "en", "callouts": [
             {"label": "⭐ Benim", "raw_label": "Benim", "text": "Mine", "custom": true, "custom_index": 0},
             {"label": "🔁 Rotasyon", "raw_label": "🔁 Rotasyon", "text": "Rotate now!"}], "custom_count": 1})"));
  h.answer("list_support_tickets", page_json::parse(R"({"tickets": [{"id": "T-1", "subject": "Ses", "status": "open"}]})"));
  h.answer("export_diagnostics", page_json::parse(R"({"ok": true, "filename": "tani.zip", "path": "/tmp/tani.zip"})"));
  // The same phrase is typed into the deletion dialog near the end of the walk, so the two must
  // change together.
  h.answer("request_account_deletion", page_json::parse(R"({"ok": true, "confirm_phrase": "HESABIMI SIL"})"));
  h.run([&](PageHarness& p) {
    PageHands hands(p);
    auto click = [&](const std::string& sel, const std::string& method) { return click_for(p, hands, sel, method); };
    auto view = [&](const std::string& v) { hands.open_view(v); };
    p.run_script(sync_script(signed_out));

    // Çeviri and the title bar
    EXPECT_EQ(click("#btn-run", "toggle_running"), page_json::array());
    click("#btn-snippet", "trigger_listen_snippet");
    hands.type("#typed-line", "merhaba dünya");
    EXPECT_EQ(click("#btn-typed", "translate_text"), page_json::array({"merhaba dünya"}));
    click("#btn-download", "open_download_url");
    click("#btn-min", "window_minimize");
    click("#btn-close", "window_close");
    click("#btn-quit", "window_force_close");
    // These buttons act on both edges of the press, so click() would not show which edge made
    // which call. The down call must be seen before the button is let go.
    for (auto [sel, down, up] : {std::tuple{"#btn-ptt", "ptt_down", "ptt_up"}, std::tuple{"#btn-ptt-chat", "ptt_chat_down", "ptt_chat_up"}}) {
      hands.press(sel);
      EXPECT_TRUE(p.wait_calls(down)) << sel;
      hands.release();
      EXPECT_TRUE(p.wait_calls(up)) << sel;
    }

    // Ses
    view("sound");
    click("#btn-dev-refresh", "refresh_audio_devices");
    click("#btn-mic-test", "test_mic_clarity");
    click("#btn-vbcable", "open_vbcable_url");
    click("#btn-lang-settings", "open_windows_language_settings");
    // A click flips the checkbox, so saving false means that the bridge's snapshot holds true for
    // this key. The object carries the changed key alone, not the whole configuration.
    EXPECT_EQ(click("input[data-key=mic_clarity_boost]", "save_config"), page_json::parse(R"([{"mic_clarity_boost": false}])"));
    const page_json vol = click_for(p, hands, "input[data-key=game_volume]", "save_config");
    // click_for returns null when no call came, and null cannot be indexed, so this must stop the
    // walk before vol[0] is read.
    ASSERT_TRUE(vol.is_array());
    // The click lands at the slider's centre and the value depends on its range, so only the JSON
    // type is pinned: an integer here, a float for the overlay opacity further down.
    EXPECT_TRUE(vol[0]["game_volume"].is_number_integer()) << vol.dump();

    // Overlay
    view("overlay");
    click("#btn-ov-toggle", "toggle_overlay_visibility");
    click("#btn-ov-lock", "toggle_overlay_lock");
    click("#btn-ov-preview", "test_overlay_preview");
    click("#btn-pick-region", "pick_screen_region");
    click("#btn-reset-region", "reset_game_capture_region");
    EXPECT_EQ(click("#btn-read-now", "trigger_screen_read_now"), page_json::array({true}));
    const page_json op = click_for(p, hands, "input[data-key=overlay_opacity]", "save_config");
    ASSERT_TRUE(op.is_array());
    EXPECT_TRUE(op[0]["overlay_opacity"].is_number_float()) << op.dump();

    // Callout: opening the view lists them
    view("callout");
    // The call made by opening the view must be in before the refresh click is counted. Otherwise
    // click_for could start from 0 and take this late call for the one its click made.
    ASSERT_TRUE(p.wait_calls("get_quick_callouts"));
    click("#btn-co-refresh", "get_quick_callouts");
    click("#btn-co-picker", "open_callout_picker");
    click("#btn-co-cycle", "cycle_target_language");
    // nth-child counts from 1 while custom_index counts from 0: child 2 is the second callout of
    // the prepared answer, and child 1 sends index 0 when deleted.
    EXPECT_EQ(click("#callouts .co:nth-child(2) button", "send_quick_callout"), page_json::parse(R"(["🔁 Rotasyon", "Rotate now!"])"));
    EXPECT_EQ(click("#callouts .co:nth-child(1) button.danger", "delete_custom_callout"), page_json::array({0}));
    hands.type("#co-label", "Geri çekil");
    hands.type("#co-text", "Fall back!");
    EXPECT_EQ(click("#btn-co-add", "add_custom_callout"), page_json::parse(R"(["Geri çekil", "Fall back!"])"));

    // Gelişmiş
    view("advanced");
    // This click only opens the dialog, so it goes through hands.click; the call comes from the
    // dialog's accept button and carries a single null argument.
    hands.click("#btn-unlock");
    EXPECT_EQ(click("#dlg-accept", "unlock_advanced_suite"), page_json::array({nullptr}));
    // Closes the dialog if it is still there, so that it cannot cover the next target. The &&
    // makes this do nothing when the cancel button does not exist.
    p.eval("document.getElementById('dlg-cancel') && document.getElementById('dlg-cancel').click()");
    // The unlocked controls used below need a snapshot that says so. The copy leaves signed_in
    // itself locked for the later steps.
    page_json unlocked = signed_in;
    unlocked["advanced_suite_unlocked"] = true;
    unlocked["unfiltered_profanity_enabled"] = true;
    p.run_script(sync_script(unlocked));
    EXPECT_EQ(click("#adv-auto_chat", "record_advanced_toggle"), page_json::parse(R"(["auto_chat", true])"));
    hands.type("#key-groq", "gsk_secret_1");
    EXPECT_EQ(click("#btn-key-save-groq", "save_api_key"), page_json::parse(R"(["groq", "gsk_secret_1"])"));
    // Read once, without polling, so the key has to be gone from the field by the time click_for
    // returns.
    EXPECT_EQ(p.eval("document.getElementById('key-groq').value"), "");
    EXPECT_EQ(click("#btn-key-del-openai", "delete_api_key"), page_json::array({"openai"}));
    EXPECT_EQ(click("#btn-unfiltered-off", "set_unfiltered_profanity_mode"), page_json::parse(R"([false, "mask"])"));
    // If the page lacks this function the script does nothing, and the failure shows at the next
    // click, when the wait for #dlg-accept runs out.
    p.run_script("window.__qvOpenUnfilteredConsent && window.__qvOpenUnfilteredConsent();");
    EXPECT_EQ(click("#dlg-accept", "set_unfiltered_profanity_mode"), page_json::parse(R"([true, "mask"])"));
    p.eval("document.getElementById('dlg-cancel') && document.getElementById('dlg-cancel').click()");

    // Hesap, signed out
    p.run_script(sync_script(signed_out));
    view("account");
    hands.type("#li-email", "oyuncu@example.com");
    hands.type("#li-pass", "parola-1");
    // The closing true is the remember box, which starts ticked. The click on #li-remember below
    // clears it, and the Google sign-in then sends false.
    EXPECT_EQ(click("#btn-login", "login"), page_json::parse(R"(["oyuncu@example.com", "parola-1", true])"));
    // emptied once the sign-in answered
    EXPECT_TRUE(qv::test::wait_until([&] { return p.eval("document.getElementById('li-pass').value") == ""; }, 5.0));
    hands.click("#li-remember");
    EXPECT_EQ(click("#btn-google", "start_google_login"), page_json::array({false}));
    click("#btn-guest", "enter_guest_preview");
    hands.type("#rg-email", "yeni@example.com");
    hands.type("#rg-pass", "parola-2");
    hands.type("#rg-nick", "Kedi");
    // Ticking these three boxes gives the three true values of the register call. The empty string
    // before them and the false after them are sent for inputs the test leaves untouched.
    for (const char* box : {"#rg-terms-ok", "#rg-privacy-ok", "#rg-adult"}) hands.click(box);
    EXPECT_EQ(click("#btn-register", "register"),
              page_json::parse(R"(["yeni@example.com", "parola-2", "Kedi", "", true, true, true, false])"));
    hands.type("#vf-token", "123456");
    EXPECT_EQ(click("#btn-verify", "verify_email"), page_json::array({"123456"}));
    // Nothing is typed for the resend, so the address has to come from the registration form; the
    // sign-in form holds a different one, which would show up here.
    EXPECT_EQ(click("#btn-resend", "resend_verification"), page_json::array({"yeni@example.com"}));
    hands.type("#rs-email", "yeni@example.com");
    EXPECT_EQ(click("#btn-reset-req", "request_password_reset"), page_json::array({"yeni@example.com"}));
    hands.type("#rs-token", "T0K");
    hands.type("#rs-pass", "parola-3");
    EXPECT_EQ(click("#btn-reset-ok", "confirm_password_reset"), page_json::parse(R"(["T0K", "parola-3"])"));

    // Hesap, signed in; the terms and voice dialogs
    page_json terms = signed_in;
    terms["requires_terms_acceptance"] = true;
    p.run_script(sync_script(terms));
    click("#dlg-accept", "accept_latest_terms");
    p.eval("document.getElementById('dlg-cancel') && document.getElementById('dlg-cancel').click()");
    p.run_script(sync_script(signed_in));
    p.run_script("window.__qvOpenVoiceConsent && window.__qvOpenVoiceConsent();");
    click("#dlg-accept", "accept_voice_consent");
    p.eval("document.getElementById('dlg-cancel') && document.getElementById('dlg-cancel').click()");
    click("#btn-refresh", "refresh_all");
    click("#btn-quota", "refresh_quota_now");
    click("#btn-referral", "get_referral_summary");
    hands.type("#cp-old", "eski");
    hands.type("#cp-new", "yeni");
    EXPECT_EQ(click("#btn-change-pass", "change_password"), page_json::parse(R"(["eski", "yeni"])"));
    click("#btn-delete", "request_account_deletion");
    hands.type("#del-phrase", "HESABIMI SIL");
    EXPECT_EQ(click("#dlg-accept", "confirm_account_deletion"), page_json::parse(R"(["HESABIMI SIL", false])"));
    click("#btn-logout", "logout");

    // Destek
    view("support");
    // The ticket list comes from the answer prepared at the top; its id T-1 is what the reply
    // below must carry.
    ASSERT_TRUE(p.wait_calls("list_support_tickets"));
    hands.type("#tk-subject", "Mikrofon");
    hands.type("#tk-message", "Ses gelmiyor.");
    EXPECT_EQ(click("#btn-ticket", "create_support_ticket"), page_json::parse(R"(["general", "Mikrofon", "Ses gelmiyor."])"));
    hands.type("#tickets .tk input", "Hâlâ yok.");
    EXPECT_EQ(click("#tickets .tk button", "reply_support_ticket"), page_json::parse(R"(["T-1", "Hâlâ yok."])"));
    click("#btn-diag", "export_diagnostics");
    // The copied text is the path from the export's answer, not its filename. The click waits for
    // the button to become usable, which covers the time the answer needs to render.
    EXPECT_EQ(click("#btn-diag-copy", "copy_text"), page_json::array({"/tmp/tani.zip"}));
    click("#btn-discord", "open_discord_url");
    EXPECT_EQ(click("[data-path='/terms']", "open_server_path"), page_json::array({"/terms"}));

    // Names are collected first and reported together, so one run lists every gap. The table is
    // the bridge's own, so a method added there fails this test until a click path reaches it.
    std::set<std::string> missing;
    for (const auto& m : ms::page_methods()) {
      if (m.name != "shutdown" && p.calls_of(std::string(m.name)).empty()) missing.insert(std::string(m.name));
    }
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
    EXPECT_TRUE(p.calls_of("shutdown").empty());
    // click_for looks only at the last call of the method it waited for. This pass also covers
    // calls made by press, release and the opening of views.
    for (const auto& c : p.calls()) EXPECT_EQ(c.refusal, "") << c.name << " " << c.args.dump();
  });
}

}  // namespace

namespace {

// Each way of ending a hold must give exactly one up call, even when a second ending follows, such
// as a release after the pointer has already left the button.
TEST_F(PageClicks, HoldToTalkEndsOnceOnReleaseLeaveOrBlur) {
  h.run([&](PageHarness& p) {
    PageHands hands(p);
    p.run_script(sync_script(signed_in));
    // release, then leave
    hands.press("#btn-ptt");
    hands.release();
    hands.press("#btn-ptt-chat");
    // Moves off the button while it is still held. The release that follows must not add a second
    // ptt_chat_up, which the final count of 1 checks.
    hands.move(5, 700);
    hands.release();
    ASSERT_TRUE(p.wait_calls("ptt_chat_up"));
    // the window loses the focus while held
    hands.press("#btn-ptt");
    {
      qv::test::KeyWindow other;  // takes the input focus
      // This is the second ptt_up, after the one from the first hold. It is awaited before the
      // physical release, so only the loss of focus can have caused it; the release then must not
      // make a third.
      ASSERT_TRUE(p.wait_calls("ptt_up", 2));
      hands.release();
    }
    // wait_calls returns once enough calls are in, so a surplus one could still be on its way. The
    // pause lets it arrive before the exact counts.
    hands.settle();
    EXPECT_EQ(p.calls_of("ptt_down").size(), 2u);
    EXPECT_EQ(p.calls_of("ptt_up").size(), 2u);
    EXPECT_EQ(p.calls_of("ptt_chat_down").size(), 1u);
    EXPECT_EQ(p.calls_of("ptt_chat_up").size(), 1u);
  });
}

// Ties the two sides together: the name the page saves for a key press must also resolve to key
// codes in the hotkey engine. A new name needs support on both sides.
TEST_F(PageClicks, CapturedKeysAreNamesTheHotkeyEngineReads) {
  struct Case {
    std::vector<KeySym> held;  // pressed in order, released in reverse
    std::string name;
  };
  const std::vector<Case> cases = {
      {{XK_Control_L, XK_F8}, "ctrl+F8"}, {{XK_m}, "M"},         {{XK_F8}, "F8"},
      {{XK_space}, "space"},              {{XK_Next}, "page down"}, {{XK_Shift_L, XK_7}, "shift+7"},
      {{XK_Alt_L}, "alt"},
  };
  h.run([&](PageHarness& p) {
    PageHands hands(p);
    p.run_script(sync_script(signed_out));
    hands.open_view("hotkeys");
    for (const auto& c : cases) {
      const size_t before = p.calls_of("save_config").size();
      hands.click("#hk-hotkey_screen_read");
      // The modifier goes down first and comes up last: for ctrl+F8 the order is Control down, F8
      // down, F8 up, Control up.
      for (KeySym k : c.held) hands.keys().key(k, true);
      for (auto it = c.held.rbegin(); it != c.held.rend(); ++it) hands.keys().key(*it, false);
      ASSERT_TRUE(p.wait_calls("save_config", before + 1)) << c.name;
      EXPECT_EQ(p.calls_of("save_config").back().args, page_json::array({page_json{{"hotkey_screen_read", c.name}}}));
      EXPECT_FALSE(qv::sound_core::_resolve_hotkey_vks(c.name).empty()) << c.name;
      hands.settle();
      // Capture must have ended, leaving no field still listening for keys.
      EXPECT_EQ(p.eval("document.querySelectorAll('.hk.capturing').length"), 0) << c.name;
    }
    // a side button, and Delete unbinds
    hands.click("#hk-hotkey_callout");
    // WebKitGTK hands the page no side-button number (X buttons 8 and 9 arrive as a button 0
    // press): the event the page reads in engines that number them stands in.
    p.eval("document.dispatchEvent(new MouseEvent('mousedown', {button: 3, bubbles: true}))");
    // The seven cases saved once each, so this save is the eighth and the Delete below makes the
    // ninth. The page counts mouse buttons from 0, which is why button 3 is saved as mouse4.
    ASSERT_TRUE(p.wait_calls("save_config", cases.size() + 1));
    EXPECT_EQ(p.calls_of("save_config").back().args, page_json::parse(R"([{"hotkey_callout": "mouse4"}])"));
    EXPECT_FALSE(qv::sound_core::_resolve_hotkey_vks("mouse4").empty());
    hands.click("#hk-hotkey_callout");
    hands.keys().tap(XK_Delete);
    ASSERT_TRUE(p.wait_calls("save_config", cases.size() + 2));
    // Unbinding saves an empty string under the key; the key is not left out.
    EXPECT_EQ(p.calls_of("save_config").back().args, page_json::parse(R"([{"hotkey_callout": ""}])"));
    // Esc leaves the binding alone
    hands.click("#hk-hotkey_callout");
    hands.keys().tap(XK_Escape);
    // Escape should cause no call, so there is nothing to wait for; a fixed pause has to pass
    // before the count is compared.
    hands.settle();
    EXPECT_EQ(p.calls_of("save_config").size(), cases.size() + 2);
  });
}

// Makes six changes, one after another, and then compares the saves by position. Waiting for each
// save before the next change is what makes saves[0] to saves[5] match the order of the steps.
TEST_F(PageClicks, OneSaveOfTheChangedKeyPerUserChange) {
  h.run([&](PageHarness& p) {
    PageHands hands(p);
    p.run_script(sync_script(signed_out));
    hands.open_view("hotkeys");
    // text: on Enter, then the blur that follows adds nothing
    hands.type("input[data-key=game_team_chat_key]", "k");
    hands.keys().tap(XK_Return);
    ASSERT_TRUE(p.wait_calls("save_config"));
    // Clicking the heading takes the focus from the field. If this blur saved again, the extra
    // call would take the place of saves[1] and the comparison below would fail.
    hands.click("#view-hotkeys h2");
    // text: on blur
    hands.type("input[data-key=game_all_chat_key]", "l");
    hands.click("#view-hotkeys h2");
    ASSERT_TRUE(p.wait_calls("save_config", 2));
    // a slider on release only, however far it moved
    hands.open_view("sound");
    hands.click_range("input[data-key=headphone_volume]", 0.8);
    ASSERT_TRUE(p.wait_calls("save_config", 3));
    // a select, typed as the settings hold it
    // (calls may run side by side: one at a time keeps their order)
    p.eval("(() => { const e = document.getElementById('dev-input'); const o = document.createElement('option');"
           " o.value = '3'; e.appendChild(o); e.value = '3'; e.dispatchEvent(new Event('change')); })()");
    ASSERT_TRUE(p.wait_calls("save_config", 4));
    // Assigning a value from script fires no change event, so it is dispatched by hand.
    p.eval("(() => { const e = document.getElementById('dev-input'); e.value = ''; e.dispatchEvent(new Event('change')); })()");
    ASSERT_TRUE(p.wait_calls("save_config", 5));
    p.eval("(() => { const e = document.querySelector('input[data-key=silence_timeout_sec]'); e.value = '1.35'; e.dispatchEvent(new Event('change')); })()");
    ASSERT_TRUE(p.wait_calls("save_config", 6));
    hands.settle();
    const auto saves = p.calls_of("save_config");
    // Fatal, because the lines below index up to saves[5]; a seventh save fails here too.
    ASSERT_EQ(saves.size(), 6u);
    EXPECT_EQ(saves[0].args, page_json::parse(R"([{"game_team_chat_key": "k"}])"));
    EXPECT_EQ(saves[1].args, page_json::parse(R"([{"game_all_chat_key": "l"}])"));
    ASSERT_TRUE(saves[2].args[0].contains("headphone_volume"));
    EXPECT_EQ(saves[2].args[0].size(), 1u);
    EXPECT_TRUE(saves[2].args[0]["headphone_volume"].is_number_integer());
    // Only a lower bound: a click at 0.8 of the width does not map exactly to 80 percent, since
    // the thumb's own width shifts the scale.
    EXPECT_GE(saves[2].args[0]["headphone_volume"].get<int>(), 70);
    // Form values are strings, and the page must convert them: "3" becomes the integer 3, the
    // empty choice becomes null, and "1.35" becomes a number.
    EXPECT_EQ(saves[3].args, page_json::parse(R"([{"input_device_index": 3}])"));
    EXPECT_EQ(saves[4].args, page_json::parse(R"([{"input_device_index": null}])"));
    EXPECT_EQ(saves[5].args, page_json::parse(R"([{"silence_timeout_sec": 1.35}])"));
  });
}

}  // namespace
