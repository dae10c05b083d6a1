// The page beside a recording bridge: what exists at load, and how the bridge's page functions
// render what they are given (snapshots from the real bridge, levels, notices, the feed,
// devices, dialogs, the text table).
#include "support/services.h"  // gtest before Xlib

#include <set>

#include "common/utf8.h"
#include "game_tables/game_profiles.h"
#include "game_tables/languages.h"
#include "relay_kit/version_policy.h"
#include "page_fixtures.h"

namespace ms = qv::main_shell;
using qv::test::PageHarness;
using qv::test::page_json;
using qv::test::real_snapshot;
using qv::test::sync_script;
using qv::test::text_of;

namespace {

// Names as they hang on window. The first test checks that each exists once the page has loaded,
// then calls each with (null, 5), in this order. The order matters there: the voice consent stands
// before the other two dialogs, so it is the one left open.
const char* const kPageFunctions[] = {"__qvSyncState",       "__qvPopulateAudioDevices", "__qvShowToast",
                                      "__qvOnLogout",        "__qvOpenVoiceConsent",     "__qvOpenUnfilteredConsent",
                                      "__qvOpenCalloutModal", "__qvAppendFeed",          "__qvAudioStatus",
                                      "__qvMicLevel",        "__qvQuotaExceeded",        "__qvToastI18n"};

// Every test gets its own harness, so answers set with answer_with and the load_as_html choice do
// not carry over from one test to the next.
class PageRender : public ::testing::Test {
 protected:
  // gtest builds the fixture, and h with it, before SetUp. A skip or fatal failure here keeps the
  // test body, and so h.run, from running.
  void SetUp() override { QV_REQUIRE_SERVICE("web"); }
  PageHarness h{QV_UI_PAGE};
};

TEST_F(PageRender, PageFunctionsExistAtLoadAndThePageSaysItIsReady) {
  h.run([](PageHarness& p) {
    for (const char* fn : kPageFunctions) {
      EXPECT_EQ(p.eval(std::string("typeof window.") + fn), "function") << fn;
    }
    // Wait before looking at the record, or the checks below could run on an empty list and prove
    // nothing. A failed ASSERT leaves only this lambda, not the whole test.
    ASSERT_TRUE(p.wait_calls("on_ui_ready"));
    // at load the page asks for nothing else
    for (const auto& c : p.calls()) EXPECT_EQ(c.name, "on_ui_ready");
    // The loop above would also accept a repeated on_ui_ready; this count does not.
    EXPECT_EQ(p.calls_of("on_ui_ready").size(), 1u);
    // a page function that fails on odd input stays quiet and the page goes on
    for (const char* fn : kPageFunctions) p.run_script(std::string("window.") + fn + "(null, 5);");
    EXPECT_EQ(p.eval("typeof window.__qvSyncState"), "function");
    // The sweep opened the voice dialog first, and the later calls for the unfiltered and callout
    // dialogs did not replace it. The || '' turns a missing kind into an empty string, so a
    // failure shows a plain value.
    EXPECT_EQ(p.eval("document.getElementById('modal').dataset.kind || ''"), "voice");
  });
}

TEST_F(PageRender, TheSealedFormWorksUnderItsBaseToo) {
  // Chooses how the page is loaded, so it has to come before h.run. The rest shows that the ready
  // call and a snapshot sync also work under that base address.
  h.load_as_html();
  h.run([](PageHarness& p) {
    EXPECT_EQ(p.eval("location.href"), qv::webview_host::kHtmlBaseUri);
    ASSERT_TRUE(p.wait_calls("on_ui_ready"));
    p.run_script(sync_script(real_snapshot()));
    EXPECT_EQ(text_of(p, "app-version"), qv::relay_kit::CLIENT_APP_VERSION);
  });
}

TEST_F(PageRender, OwnCalloutCountsAgainstTheLimitTwentyFiveWhenNoneIsSent) {
  page_json list = page_json::parse(R"({"ok": true, "game": "Valorant", "target_lang": "de", "callouts": [], "custom_count": 25})");
  // The handler holds list by reference and returns a copy of it at each call, so setting
  // custom_limit further down changes what the next request is answered with.
  h.answer_with("get_quick_callouts", [&list](const page_json&) { return list; });
  h.run([&](PageHarness& p) {
    qv::test::open_view(p, "callout");
    ASSERT_TRUE(p.wait_calls("get_quick_callouts"));
    // A recorded request does not mean that the page has already drawn the answer, so this polls
    // for up to 100 rounds of 10 ms, about a second. On a time-out the loop just ends and the
    // EXPECT below reports the text it found.
    for (int i = 0; i < 100 && text_of(p, "co-count") != "25 / 25"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(text_of(p, "co-count"), "25 / 25");
    // With 25 callouts and no custom_limit in the answer, 25 of 25 is full and adding is barred.
    // Once the limit is 30, the same count leaves room and the button comes back.
    EXPECT_EQ(p.eval("document.getElementById('btn-co-add').disabled"), true);
    EXPECT_EQ(text_of(p, "co-cap"), "Sınıra ulaşıldı.");
    EXPECT_EQ(text_of(p, "co-target"), "Hedef: Deutsch");
    list["custom_limit"] = 30;
    p.eval("document.getElementById('btn-co-refresh').click()");
    // The 2 takes in the request made when the view opened; waiting for one call would return at
    // once.
    ASSERT_TRUE(p.wait_calls("get_quick_callouts", 2));
    for (int i = 0; i < 100 && text_of(p, "co-count") != "25 / 30"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(text_of(p, "co-count"), "25 / 30");
    EXPECT_EQ(p.eval("document.getElementById('btn-co-add').disabled"), false);
    // the counters follow the typing
    p.eval("(() => { const e = document.getElementById('co-label'); e.value = 'abc'; e.dispatchEvent(new Event('input')); })()");
    // Setting value from script fires no input event, which is why the line above dispatches one.
    // 'abc' then reads as 3 of 80.
    EXPECT_EQ(text_of(p, "co-label-n"), "3/80");
    EXPECT_EQ(p.eval("[document.getElementById('co-label').maxLength, document.getElementById('co-text').maxLength]"),
              page_json::array({80, 140}));
    // the picker's meta: without custom_limit, 25
    p.run_script(ms::page_script("__qvOpenCalloutModal", {page_json::array(), page_json{{"custom_count", 3}}}));
    // custom_count 3 with no custom_limit in the meta gives "3 / 25", the same fallback as in the
    // view.
    EXPECT_NE(p.eval("document.getElementById('modal-box').textContent").get<std::string>().find("3 / 25"), std::string::npos);
  });
}

TEST_F(PageRender, EmbeddedListsEqualTheSettingsTables) {
  h.run([](PageHarness& p) {
    page_json games = page_json::array();
    for (const auto& g : qv::game_tables::GAME_PROFILES) games.push_back(g.first);
    // Arrays are compared element by element, so the options must match the table in order as well
    // as in content. The same holds for the other lists in this test.
    EXPECT_EQ(p.eval("[...document.querySelectorAll('#sel-game option')].map(o => o.value)"), games);

    // codes and labels are filled side by side, one entry each per language code, to match the
    // value and the text of the same option.
    page_json codes = page_json::array(), labels = page_json::array();
    for (auto c : qv::game_tables::SUPPORTED_TRANSLATION_LANG_CODES) {
      codes.push_back(std::string(c));
      // The label is the option's native name, or its table key where that is empty. The search
      // does not stop at a match, so the last option with the code decides; with no match the
      // label stays empty.
      std::string label;
      for (const auto& [name, option] : qv::game_tables::LANGUAGE_OPTIONS) {
        if (option.code == c) label = option.native_label.empty() ? name : option.native_label;
      }
      labels.push_back(label);
    }
    EXPECT_EQ(p.eval("[...document.querySelectorAll('select[data-key=target_lang] option')].map(o => o.value)"), codes);
    EXPECT_EQ(p.eval("[...document.querySelectorAll('select[data-key=target_lang] option')].map(o => o.textContent)"), labels);
    // A copy, so that putting "auto" in front leaves codes as it was. The team's source language
    // offers automatic detection ahead of the same languages.
    page_json team = codes;
    team.insert(team.begin(), "auto");
    EXPECT_EQ(p.eval("[...document.querySelectorAll('select[data-key=team_source_lang] option')].map(o => o.value)"), team);
    page_json ui = page_json::array();
    for (auto c : qv::game_tables::SUPPORTED_UI_LANG_CODES) ui.push_back(std::string(c));
    EXPECT_EQ(p.eval("[...document.querySelectorAll('#sel-app-lang option')].map(o => o.value)"), ui);
    // The script's own UI_LANGS is checked against the same table as the options, so the two
    // cannot drift apart.
    EXPECT_EQ(p.eval("UI_LANGS"), ui);
  });
}

TEST_F(PageRender, ARealSnapshotShowsTheBridgesValuesInTurkish) {
  // The callback changes the bridge before the snapshot is taken, so the token and the quota reach
  // the page through the bridge's own snapshot rather than by editing the JSON.
  const page_json snap = real_snapshot([](ms::DesktopWebViewBridge& b) {
    qv::test::BridgeTestPeer::session_token(b).store("tok");
    qv::test::BridgeTestPeer::quota_remaining_minutes(b) = 12.34;
  });
  ASSERT_EQ(snap["app_version"], qv::relay_kit::CLIENT_APP_VERSION);
  h.run([&](PageHarness& p) {
    p.run_script(sync_script(snap));
    // 12.34 minutes is shown with one decimal, as 12.3, here and in the pill below.
    EXPECT_EQ(text_of(p, "ac-quota"), "12.3 / 0.0");
    EXPECT_EQ(text_of(p, "quota-pill"), "Kota: 12.3 / 0.0 dk");
    EXPECT_EQ(text_of(p, "ac-device"), "—");
    // A literal, while the ASSERT above ties the snapshot to CLIENT_APP_VERSION. Raising that
    // constant means changing this line too.
    EXPECT_EQ(text_of(p, "app-version"), "1.0.0");
    EXPECT_EQ(text_of(p, "terms-version"), "v2.5");
    EXPECT_EQ(p.eval("document.querySelector('nav button[data-view=translate]').textContent"), "Çeviri");
    EXPECT_EQ(text_of(p, "btn-run"), "Başlat");
    EXPECT_EQ(p.eval("document.querySelector('select[data-key=game_profile]').value"), "Rainbow Six Siege");
    // A form control's value is a string in the DOM, so the number is compared as "40".
    EXPECT_EQ(p.eval("document.querySelector('input[data-key=game_volume]').value"), "40");
    // The empty value is the picker's default entry: no device index is stored.
    EXPECT_EQ(p.eval("document.querySelector('select[data-key=input_device_index]').value"), "");
    EXPECT_EQ(text_of(p, "hk-hotkey_screen_read"), "F8");
    EXPECT_TRUE(qv::test::shown(p, "acc-in") == false);  // the account view is not open
  });
}

TEST_F(PageRender, LevelQuotaNoticeAndToastTexts) {
  h.run([](PageHarness& p) {
    // With both flags set, the text gains the chat mark and the bar is as wide as the level.
    p.run_script(ms::mic_level_script(42.5, true, true));
    EXPECT_EQ(text_of(p, "level-text"), "42.5 · chat");
    EXPECT_EQ(p.eval("document.getElementById('level-bar').style.width"), "42.5%");
    // A level above the scale is held at 100.0 in the text, and the bar is empty. Both flags
    // change together here, so this case does not tell which of them empties it.
    p.run_script(ms::mic_level_script(250, false, false));
    EXPECT_EQ(text_of(p, "level-text"), "100.0");
    EXPECT_EQ(p.eval("document.getElementById('level-bar').style.width"), "0%");

    // no argument and the bridge's one argument
    EXPECT_FALSE(qv::test::shown(p, "quota-banner"));
    p.run_script("window.__qvQuotaExceeded && window.__qvQuotaExceeded();");
    EXPECT_TRUE(qv::test::shown(p, "quota-banner"));
    // Called without an address, the function still shows the banner and leaves the address text
    // empty.
    EXPECT_EQ(text_of(p, "quota-url"), "");
    p.run_script(ms::page_script("__qvQuotaExceeded", {page_json("https://example.com/indir?a=1&b=<2>")}));
    // The & and <2> come back unchanged, which shows that the address is put in as text and not
    // parsed as markup.
    EXPECT_EQ(text_of(p, "quota-url"), "https://example.com/indir?a=1&b=<2>");

    p.run_script(ms::toast_ocr_empty_script());
    EXPECT_EQ(p.eval("document.querySelector('#toasts .toast:last-child').textContent"),
              "Seçili alanda sohbet satırı bulunamadı.");
    // The whole class string is compared, so an extra class on the toast would fail here too.
    EXPECT_EQ(p.eval("document.querySelector('#toasts .toast:last-child').className"), "toast bad");
  });
}

TEST_F(PageRender, FeedKeepsTheNewest200) {
  h.run([](PageHarness& p) {
    // 500 entries go in and 200 stay, so the oldest one left is number 500 - 200 = 300 and the
    // newest is 499. Checking both ends shows that entries are dropped from the front and the
    // order is kept.
    for (int i = 0; i < 500; ++i) {
      p.run_script(ms::page_script("__qvAppendFeed", {page_json{{"prefix", i % 2 ? "TAKIM" : "SEN"},
                                                                {"original", "asıl " + std::to_string(i)},
                                                                {"translated", "çeviri " + std::to_string(i)},
                                                                {"source_tag", "PRO"}}}));
    }
    EXPECT_EQ(p.eval("document.getElementById('feed').children.length"), 200);
    EXPECT_EQ(p.eval("document.querySelector('#feed .fi .o').textContent"), "asıl 300");
    EXPECT_EQ(p.eval("document.querySelector('#feed .fi:last-child .o').textContent"), "asıl 499");
  });
}

TEST_F(PageRender, DevicePickersKeepTheStoredChoice) {
  page_json snap = real_snapshot();
  snap["config"]["input_device_index"] = 7;   // not listed
  snap["config"]["game_output_device_index"] = 1;
  h.run([&](PageHarness& p) {
    p.run_script(sync_script(snap));
    // The snapshot comes first and the lists after it, so the pickers have to apply stored choices
    // to options that arrive later.
    p.run_script(ms::page_script("__qvPopulateAudioDevices",
                                 {page_json::parse(R"j({"inputs": [[0, "[0] Mikrofon (ğüş)"]], "outputs": [[1, "[1] qv_cable"]], "loopbacks": []})j")}));
    const page_json input = p.eval(
        "[...document.getElementById('dev-input').options].map(o => [o.value, o.textContent, o.className])");
    // Index 7 is in no list, so the picker adds an option for it, marked missing, after the
    // default and the real device. Without that option the select could not hold the value 7.
    EXPECT_EQ(input, page_json::parse(R"j([["", "Varsayılan", ""], ["0", "[0] Mikrofon (ğüş)", ""], ["7", "(bulunamadı) #7", "missing"]])j"));
    EXPECT_EQ(p.eval("document.getElementById('dev-input').value"), "7");
    EXPECT_EQ(p.eval("document.getElementById('dev-output').value"), "1");
    EXPECT_EQ(p.eval("document.getElementById('dev-loopback').value"), "");
    // once the stored index is gone, so is its mark
    snap["config"]["input_device_index"] = nullptr;
    // The device lists are not sent again, so the sync alone has to clear the stored choice and
    // remove the marked option.
    p.run_script(sync_script(snap));
    EXPECT_EQ(p.eval("document.getElementById('dev-input').value"), "");
    EXPECT_EQ(p.eval("document.querySelectorAll('#dev-input option.missing').length"), 0);
  });
}

TEST_F(PageRender, AFieldInEditKeepsFocusAndText) {
  page_json snap = real_snapshot();
  h.run([&](PageHarness& p) {
    p.run_script(sync_script(snap));
    qv::test::open_view(p, "hotkeys");
    // Puts the field in the state of a user halfway through typing: focused, with text that the
    // snapshot does not hold.
    p.eval("(() => { const e = document.querySelector('input[data-key=game_team_chat_key]'); e.focus(); e.value = 'QQ'; })()");
    // A change to another field shows that the second sync is really applied. Without it, a page
    // that ignored the sync would pass as well.
    snap["config"]["game_all_chat_key"] = "U";
    p.run_script(sync_script(snap));
    EXPECT_EQ(p.eval("document.activeElement.dataset.key"), "game_team_chat_key");
    EXPECT_EQ(p.eval("document.querySelector('input[data-key=game_team_chat_key]').value"), "QQ");
    EXPECT_EQ(p.eval("document.querySelector('input[data-key=game_all_chat_key]').value"), "U");
  });
}

TEST_F(PageRender, OneDialogAtATime) {
  h.run([](PageHarness& p) {
    p.run_script(sync_script(real_snapshot()));
    p.run_script("window.__qvOpenVoiceConsent && window.__qvOpenVoiceConsent();");
    // Opening the same dialog again must not add a second one; the single h2 counted below shows
    // it.
    p.run_script("window.__qvOpenVoiceConsent && window.__qvOpenVoiceConsent();");
    // Refused while the voice dialog is open: the kind stays "voice".
    p.run_script(ms::page_script("__qvOpenCalloutModal", {page_json::array(), page_json{{"custom_count", 0}}}));
    EXPECT_EQ(p.eval("document.getElementById('modal').dataset.kind"), "voice");
    EXPECT_EQ(p.eval("document.querySelectorAll('#modal-box h2').length"), 1);
    // the voice notice carries what the bridge hashes: the terms version and summary
    EXPECT_EQ(p.eval("[...document.querySelectorAll('#modal-box .notice, #modal-box .muted')].map(e => e.textContent)"),
              page_json::parse(R"(["İlk kullanım koşulları ve KVKK aydınlatma metni.", "Koşullar sürümü: v2.5"])"));
    // Cancelling frees the place, and the next call, of the kind just refused, now opens.
    p.eval("document.getElementById('dlg-cancel').click()");
    p.run_script(ms::page_script("__qvOpenCalloutModal", {page_json::array(), page_json{{"custom_count", 2}}}));
    EXPECT_EQ(p.eval("document.getElementById('modal').dataset.kind"), "callout");
  });
}

// The notices stand exactly as the bridge digests them: one text each, the advanced-features
// notice followed directly by the terms version.
TEST_F(PageRender, ConsentNoticesAreTheTextsTheBridgeDigests) {
  page_json snap = real_snapshot();
  // Differs from the v2.5 of the bridge's own snapshot, so the notice can only show v3.0 if it
  // takes the version from the snapshot.
  snap["active_terms_version"] = "v3.0";
  h.run([&](PageHarness& p) {
    p.run_script(sync_script(snap));
    qv::test::open_view(p, "advanced");
    p.eval("document.getElementById('btn-unlock').click()");
    const std::string adv = p.eval("document.querySelector('#modal-box .notice').textContent").get<std::string>();
    // 248 characters of fixed text plus the 4 of "v3.0". The length is counted in characters, not
    // bytes, as the Turkish letters take more than one byte each in UTF-8.
    EXPECT_EQ(qv::utf8_length(adv), 248u + 4u);
    const std::string tail = "Sürüm: v3.0";
    EXPECT_EQ(adv.substr(adv.size() - tail.size()), tail);
    // rfind with position 0 can match only at the start, so this is a prefix test. Start, length
    // and tail together catch most slips in the wording.
    EXPECT_EQ(adv.rfind("Gelişmiş özellikler (Otomatik Sohbete Yazma,", 0), 0u);
    // Has to close first: a dialog that is still open keeps the next one out, and the query below
    // would then read the old notice.
    p.eval("document.getElementById('dlg-cancel').click()");
    p.run_script("window.__qvOpenUnfilteredConsent && window.__qvOpenUnfilteredConsent();");
    const std::string unf = p.eval("document.querySelector('#modal-box .notice').textContent").get<std::string>();
    EXPECT_EQ(qv::utf8_length(unf), 649u);
    EXPECT_EQ(unf.rfind("Filtresiz çeviri modu. ", 0), 0u);
  });
}

TEST_F(PageRender, EveryFieldSaysWhatItIsFor) {
  h.run([&](PageHarness& p) {
    p.run_script(sync_script(real_snapshot()));
    // Collects the fields that have no label, placeholder or aria-label, by id or by the first 60
    // characters of their markup. An empty array is the pass, and a failure names the fields at
    // fault.
    EXPECT_EQ(p.eval("[...document.querySelectorAll('#app input, #app select, #app textarea')]"
                     ".filter(e => !(e.labels && e.labels.length) && !e.placeholder && !e.getAttribute('aria-label'))"
                     ".map(e => e.id || e.outerHTML.slice(0, 60))"),
              page_json::array());
  });
}

TEST_F(PageRender, EveryTextInEveryLanguageAndEnglishLeavesNoTurkish) {
  page_json snap = real_snapshot();
  h.run([&](PageHarness& p) {
    // Each row must hold eight non-empty strings. The filter returns the keys of rows that do not,
    // so a failure names them.
    EXPECT_EQ(p.eval("Object.entries(TEXTS).filter(([k, r]) => r.length !== 8 || r.some(s => typeof s !== 'string' || !s)).map(([k]) => k)"),
              page_json::array());
    // The other direction: every key that the markup refers to has to exist in TEXTS.
    EXPECT_EQ(p.eval("[...document.querySelectorAll('[data-i18n],[data-i18n-ph],[data-i18n-title]')]"
                     ".map(e => e.dataset.i18n || e.dataset.i18nPh || e.dataset.i18nTitle).filter(k => !(k in TEXTS))"),
              page_json::array());
    snap["config"]["app_language"] = "en";
    p.run_script(sync_script(snap));
    p.run_script(ms::toast_ocr_empty_script());
    // every view's own texts, the dialogs' too
    const char* const kTurkishLeft = R"((() => {
      const left = [];
      const walk = (root) => {
        const it = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let n = it.nextNode(); n; n = it.nextNode()) {
          const e = n.parentElement;
          if (e.closest('[data-raw], .notice, select.lang-list, #sel-app-lang, #sel-game, style, script')) continue;
          if (/[ğĞşŞıİçÇöÖüÜ]/.test(n.textContent)) left.push(n.textContent);
        }
        for (const e of root.querySelectorAll('[placeholder],[title]')) {
          for (const v of [e.placeholder, e.title]) if (v && /[ğĞşŞıİçÇöÖüÜ]/.test(v)) left.push(v);
        }
      };
      walk(document.body);
      return left;
    })())";
    // The walk starts at body, so it also covers the toast raised just above and views that are
    // not open.
    EXPECT_EQ(p.eval(kTurkishLeft), page_json::array());
    EXPECT_EQ(p.eval("document.querySelector('#toasts .toast:last-child').textContent"),
              "No chat line was found in the chosen area.");
    EXPECT_EQ(p.eval("document.documentElement.lang"), "en");
    for (const char* dialog : {"__qvOpenVoiceConsent", "__qvOpenUnfilteredConsent"}) {
      p.run_script(std::string("window.") + dialog + "();");
      EXPECT_EQ(p.eval(kTurkishLeft), page_json::array()) << dialog;
      // Without this the voice dialog would stay, and the second round would check it again
      // instead of the unfiltered one.
      p.eval("document.getElementById('dlg-cancel').click()");
    }
    // an unknown language falls back to Turkish
    snap["config"]["app_language"] = "xx";
    p.run_script(sync_script(snap));
    EXPECT_EQ(text_of(p, "btn-run"), "Başlat");
  });
}

}  // namespace
