// The callout hotkey (overlay menu or page modal), the send of a chosen callout, and its
// translation into the target language: English, cache, common table, own key, server, fallback.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "pipeline_fixture.h"

using qv::json;
using qv::test::chat_reply;
using qv::test::log_texts;
using Resolved = std::pair<std::string, std::string>;

namespace {

// The source tag expected for text that needs no fresh translation: an English target, a table
// hit, a cache hit, and the English fallback. Fresh service answers carry a longer tag, ending in
// AI for the server and BYOK for an own key.
constexpr const char* kLocal = "Hızlı Callout";

// The tests watch the bridge from outside: cache size, requests per route, journal and feed. Which
// route answered follows from the source tag together with the request counts, since the text
// alone cannot tell a cached answer from a fresh one.
class CalloutSend : public qv::test::PipelineFixture {
 protected:
  // Takes the bridge's own cache lock. std::mutex is not recursive, so a test must not call this
  // while it holds that lock itself.
  size_t cache_size() {
    std::lock_guard<std::mutex> lock(P::_callout_tr_cache_lock(b()));
    return P::_callout_tr_cache(b()).size();
  }
  // Sums both own-key providers, so a zero shows that neither was contacted. Requests to the
  // translation server are counted separately through translate_requests().
  size_t provider_requests() { return groq.request_count() + openai.request_count(); }
  Resolved resolve(const std::string& phrase, const std::string& lang) {
    return b()._resolve_callout_for_target_lang(phrase, lang);
  }
  std::vector<std::string> journal() { return home.fakes.journal->entries(); }
  size_t overlay_entries() {
    size_t n = 0;
    // rfind(..., 0) == 0 is a prefix test. It is needed because the popup entry has the game name
    // after the call name; each match adds true, that is 1.
    for (const std::string& e : journal()) n += e.rfind("overlay.replace_config", 0) == 0 || e.rfind("overlay.open_callout_popup", 0) == 0;
    return n;
  }
  // Runs the last menu's selection callback as the overlay thread would, then waits for the
  // queue to get through the send it queued.
  void choose(const std::string& label, const std::string& phrase) {
    auto on_select = home.fakes.overlay->popup_on_select();
    // ASSERT returns from this helper only, so the calling test goes on after a failure here.
    ASSERT_TRUE(on_select);
    on_select(label, phrase);
    run_queued([](B&) { return json(); });
  }
};

TEST_F(CalloutSend, EnglishTableAndCacheAnswerWithoutARequest) {
  EXPECT_EQ(resolve("Nice try bro, well played!", "en"), Resolved("Nice try bro, well played!", kLocal));
  // An English target returns the phrase as it is and leaves no cache entry.
  EXPECT_EQ(cache_size(), 0u);

  EXPECT_EQ(resolve("Breach this wall please!", "de"), Resolved("Spreng bitte diese Wand auf!", kLocal));
  // A table answer is cached too, so the repeated lookup below may come from either place; text
  // and tag are the same both ways.
  EXPECT_EQ(cache_size(), 1u);
  EXPECT_EQ(resolve("Breach this wall please!", "de"), Resolved("Spreng bitte diese Wand auf!", kLocal));
  {
    // The inner block releases the lock before resolve() runs, because resolve() has to read the
    // same cache.
    std::lock_guard<std::mutex> lock(P::_callout_tr_cache_lock(b()));
    // The key is the pair of phrase and language. The value is planted by hand, so getting it back
    // proves that the cache was read.
    P::_callout_tr_cache(b())[{"Rotate now!", "pl"}] = "Rotacja!";
  }
  EXPECT_EQ(resolve("Rotate now!", "pl"), Resolved("Rotacja!", kLocal)) << "a cached text is used before the network";
  EXPECT_TRUE(translate_requests().empty());
  EXPECT_EQ(provider_requests(), 0u);
}

TEST_F(CalloutSend, ServerRouteTrimsCachesAndTagsOnce) {
  // The padded reply checks trimming: the result and the cached copy are both the bare word.
  server.set_translation_reply({{"transcript", ""}, {"translated_text", "  Copritemi  "}});
  set_config("profanity_filter_mode", "raw");
  set_config("game_profile", "Valorant");
  EXPECT_EQ(resolve("Cover me!", "it"), Resolved("Copritemi", "Hızlı Callout · AI"));
  // The same question now comes from the cache, so the tag changes from the AI one to the local
  // one. The tag describes how this call was answered and is not stored with the text.
  EXPECT_EQ(resolve("Cover me!", "it"), Resolved("Copritemi", kLocal));
  ASSERT_EQ(translate_requests().size(), 1u);
  const json body = last_translate_body();
  EXPECT_EQ(body.at("text"), "Cover me!");
  EXPECT_EQ(body.at("source_lang"), "en");
  EXPECT_EQ(body.at("target_lang"), "it");
  EXPECT_EQ(body.at("profanity_mode"), "raw");
  EXPECT_EQ(body.at("game_profile"), "Valorant");

  // Outside the table: a lower-case first letter, or a language the table lacks.
  resolve("breach this wall please!", "de");
  // The table match is exact in case and per language, so this call and the one above both reach
  // the server: 1 earlier request + 2 = 3.
  resolve("Breach this wall please!", "it");
  EXPECT_EQ(translate_requests().size(), 3u);
}

TEST_F(CalloutSend, ServerRefusalsAndSignedOutEndInEnglish) {
  // Repeating one phrase through all these failures works because no fallback is cached; a cached
  // one would hide the later requests.
  server.fail("/api/v2/translate", refusal(401, "Oturum süresi doldu."));
  EXPECT_EQ(resolve("Cover me!", "de"), Resolved("Cover me!", kLocal));
  server.fail("/api/v2/translate", refusal(426, "Lütfen güncelleyin."));
  EXPECT_EQ(resolve("Cover me!", "de"), Resolved("Cover me!", kLocal));
  EXPECT_EQ(translate_requests().size(), 2u);
  EXPECT_TRUE(server.requests_to("/api/v2/auth/refresh").empty()) << "no refresh from here";
  // A 426 reply to a callout translation leaves the bridge's update flag alone, so the callout
  // falls back without locking the user out.
  EXPECT_FALSE(P::must_upgrade(b()).load());

  // A reply of blanks counts as no translation, although the request itself succeeds. The faults
  // must be cleared below, or the 426 would still be served in its place.
  server.set_translation_reply({{"transcript", ""}, {"translated_text", "   "}});
  server.clear_faults();
  EXPECT_EQ(resolve("Cover me!", "de"), Resolved("Cover me!", kLocal));

  // An empty token means signed out. The count stays at 3: the 401, the 426 and the blank reply.
  P::session_token(b()).store("");
  EXPECT_EQ(resolve("Cover me!", "de"), Resolved("Cover me!", kLocal));
  EXPECT_EQ(translate_requests().size(), 3u) << "signed out: no request";
  EXPECT_EQ(cache_size(), 0u) << "the English phrase is never cached";
  EXPECT_TRUE(log_texts(b()).empty()) << "failures here are not logged";
}

TEST_F(CalloutSend, OwnKeyRoutePicksTheProvider) {
  use_own_key_route();
  groq.reply("POST", "/openai/v1/chat/completions", 200, chat_reply("Deckt mich!"), "application/json");
  openai.reply("POST", "/v1/chat/completions", 200, chat_reply("Couvrez-moi"), "application/json");

  // This fallback must not be cached, as the same phrase and language are asked again below, once
  // a Groq key exists.
  EXPECT_EQ(resolve("Cover me!", "de"), Resolved("Cover me!", kLocal)) << "no key: nothing sent";
  EXPECT_EQ(provider_requests(), 0u);

  // With just this key saved the request goes to OpenAI. French is used so that the German
  // question stays open for Groq.
  save_key("openai", "sk-test-openai-0123456789");
  EXPECT_EQ(resolve("Cover me!", "fr"), Resolved("Couvrez-moi", "Hızlı Callout · BYOK"));
  EXPECT_EQ(openai.request_count(), 1u);

  save_key("groq", "gsk-test-groq-0123456789");
  EXPECT_EQ(resolve("Cover me!", "de"), Resolved("Deckt mich!", "Hızlı Callout · BYOK"));
  EXPECT_EQ(groq.request_count(), 1u);
  // Both keys are saved now and OpenAI's count has not moved, so Groq goes first when it has a
  // key.
  EXPECT_EQ(openai.request_count(), 1u);

  groq.reply("POST", "/openai/v1/chat/completions", 200, chat_reply("  "), "application/json");
  // A phrase not asked before is needed here: "Cover me!" in German is already cached and would
  // never reach the provider.
  EXPECT_EQ(resolve("Hold here", "de"), Resolved("Hold here", kLocal));
  groq.reply("POST", "/openai/v1/chat/completions", 500, "{}", "application/json");
  EXPECT_EQ(resolve("Hold here", "de"), Resolved("Hold here", kLocal));
  // The two entries are "Cover me!" in French and in German; the blank and the 500 reply added
  // none.
  EXPECT_EQ(cache_size(), 2u) << "only the two answers are cached";
  EXPECT_TRUE(translate_requests().empty()) << "the server is not tried after the own key";
}

TEST_F(CalloutSend, SendRepliesAndDelivery) {
  EXPECT_EQ(b().send_quick_callout("Çık", "   "), json({{"ok", false}, {"error", "Callout metni boş."}}));
  P::must_upgrade(b()) = true;
  EXPECT_EQ(b().send_quick_callout("Çık", "Go"), json({{"ok", false}, {"error", "Zorunlu güncelleme gerekli."}}));
  // The update flag is still set, yet the sign-in message comes back, so the session is checked
  // before the update flag.
  P::session_token(b()).store("");
  EXPECT_EQ(b().send_quick_callout("Çık", "Go"), json({{"ok", false}, {"error", "Önce giriş yapın."}}));
  EXPECT_TRUE(feed().empty());
  // A refused send must leave no trace: no feed line and no activity mark on the engine.
  EXPECT_EQ(home.fakes.engine->activity_marks.load(), 0);

  P::session_token(b()).store("tok");
  P::must_upgrade(b()) = false;
  set_config("target_lang", "");
  // A blank label is replaced by the trimmed phrase, and an empty target language leaves the text
  // in English.
  EXPECT_EQ(b().send_quick_callout("   ", "  Go now  "), json({{"ok", true}}));
  EXPECT_EQ(feed().back(), json({{"prefix", "SEN"}, {"original", "Go now"}, {"translated", "Go now"}, {"source_tag", kLocal}}));

  // Upper case on purpose: the language is normalised before the lookup, otherwise the "de" table
  // would not match.
  set_config("target_lang", "DE");
  b().send_quick_callout(" Arkanda ", "Behind you! Watch your back!");
  // The feed shows the trimmed label as the original and the translation of the English phrase,
  // not of the label.
  EXPECT_EQ(feed().back(), json({{"prefix", "SEN"},
                                 {"original", "Arkanda"},
                                 {"translated", "Hinter dir! Pass auf!"},
                                 {"source_tag", kLocal}}));
}

TEST_F(CalloutSend, ActivityIsMarkedBeforeTheRequest) {
  use_own_key_route();
  save_key("groq", "gsk-test-groq-0123456789");
  // Starts at -1 so that a handler that never ran can be told from one that saw no mark. It is
  // atomic because the fake server may answer on another thread.
  std::atomic<int> marks_seen{-1};
  groq.on("POST", "/openai/v1/chat/completions", [&](const qv::test::RecordedRequest&, httplib::Response& res) {
    marks_seen = home.fakes.engine->activity_marks.load();
    res.set_content(chat_reply("Deckt mich!"), "application/json");
  });
  set_config("target_lang", "de");
  EXPECT_EQ(b().send_quick_callout("", "Cover me!"), json({{"ok", true}}));
  // The value was read while the request was being served, so 1 means the engine was marked before
  // the network call and not after it.
  EXPECT_EQ(marks_seen.load(), 1);
  EXPECT_EQ(feed().back().at("source_tag"), "Hızlı Callout · BYOK");
}

TEST_F(CalloutSend, HotkeyIsSilentSignedOutOrWhenAnUpdateIsRequired) {
  P::must_upgrade(b()) = true;
  b()._on_callout_hotkey();
  // The flag is cleared so that the second press tests the empty token alone.
  P::must_upgrade(b()) = false;
  P::session_token(b()).store("");
  b()._on_callout_hotkey();
  EXPECT_EQ(overlay_entries(), 0u);
  EXPECT_TRUE(page->scripts().empty());
}

TEST_F(CalloutSend, HotkeyOpensTheMenuWithEveryPair) {
  // The custom pairs are added first and expected at positions 0 and 1, before the game's own.
  b().add_custom_callout("Çık", "Go");
  b().add_custom_callout("Bekle", "Wait");
  set_config("target_lang", "de");
  // Baseline: the calls above may have pushed scripts of their own, so later checks compare
  // against this count.
  const size_t scripts_before = page->scripts().size();
  b()._on_callout_hotkey();

  std::vector<std::string> calls;
  for (const std::string& e : journal()) {
    if (e.rfind("overlay.replace_config", 0) == 0 || e.rfind("overlay.open_callout_popup", 0) == 0) calls.push_back(e);
  }
  // The order matters: the overlay gets the new settings before the menu opens, so the menu does
  // not show old ones.
  EXPECT_EQ(calls, (std::vector<std::string>{"overlay.replace_config", "overlay.open_callout_popup Rainbow Six Siege"}));
  EXPECT_EQ(home.fakes.overlay->replaced_config()->at("target_lang"), "de") << "the menu sees the current settings";

  const auto pairs = home.fakes.overlay->popup_pairs();
  const auto* r6 = qv::game_tables::find_game_profile("Rainbow Six Siege");
  ASSERT_EQ(pairs.size(), 2 + r6->quick_callouts.size());
  EXPECT_EQ(pairs[0], (qv::hud_panes::CalloutPair{"Çık", "Go"})) << "the plain label, not the starred one";
  EXPECT_EQ(pairs[2], (qv::hud_panes::CalloutPair{r6->quick_callouts[0].first, r6->quick_callouts[0].second}));
  EXPECT_EQ(page->scripts().size(), scripts_before) << "no page modal while the menu opens";

  // The overlay now declines to open the menu. The hotkey then falls back to exactly one modal
  // script in the page.
  home.fakes.overlay->popup_answer = false;
  b()._on_callout_hotkey();
  ASSERT_EQ(page->scripts().size(), scripts_before + 1);
  EXPECT_EQ(page->scripts().back(), qv::main_shell::callout_modal_script(b().get_quick_callouts()));
}

TEST_F(CalloutSend, AChoiceQueuesTheSend) {
  // Opening the menu hands the selection callback to the fake overlay; choose() fetches it from
  // there.
  b()._on_callout_hotkey();
  choose("Çık", "Go");
  EXPECT_EQ(feed().back(), json({{"prefix", "SEN"}, {"original", "Çık"}, {"translated", "Go"}, {"source_tag", kLocal}}));

  // The throw happens inside the queued job. It must end as a log line and a toast, and choose()
  // still returns because the queue goes on to its next job.
  home.fakes.engine->mark_activity_throws = true;
  choose("Çık", "Go");
  const auto lines = log_texts(b());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Ses çeviri hatası: activity mark failed");
  const auto toast = page_calls("__qvShowToast");
  ASSERT_FALSE(toast.empty());
  EXPECT_EQ(toast.back(), json::array({"activity mark failed", true}));

  // A choice after the queue shut down, or after the bridge is gone, is dropped quietly.
  auto on_select = home.fakes.overlay->popup_on_select();
  // The two stages are tested apart: first a live bridge with a stopped queue, then no bridge at
  // all.
  P::worker_queue(b())->shutdown();
  EXPECT_NO_THROW(on_select("Çık", "Go"));
  bridge->shutdown();
  // The callback outlives the fixture's bridge here, so it has to cope with the bridge being gone
  // on its own.
  bridge.reset();
  EXPECT_NO_THROW(on_select("Çık", "Go"));
  bridge = home.make();  // for TearDown
}

// A fixture of its own is needed because the overlay switch is an option that must be set before
// the bridge is made.
class CalloutHotkeyOverlayOff : public ::testing::Test {
 protected:
  void SetUp() override {
    auto options = home.options();
    options.enable_overlay = false;
    bridge = home.make(options);
    bridge->attach_window(page);
    // Without a token the hotkey would stay silent and the modal would never be reached.
    qv::test::BridgeTestPeer::session_token(*bridge).store("tok");
  }
  void TearDown() override { bridge->shutdown(); }
  qv::test::BridgeTestHome home;
  // Members are destroyed in reverse order, so the bridge goes before the page and the home it
  // uses.
  std::shared_ptr<qv::test::RecordingPageWindow> page = std::make_shared<qv::test::RecordingPageWindow>();
  std::shared_ptr<qv::main_shell::DesktopWebViewBridge> bridge;
};

TEST_F(CalloutHotkeyOverlayOff, OpensThePageModal) {
  bridge->_on_callout_hotkey();
  ASSERT_EQ(page->scripts().size(), 1u);
  EXPECT_EQ(page->scripts()[0], qv::main_shell::callout_modal_script(bridge->get_quick_callouts()));
  // With the overlay off, the hotkey goes straight to the page and does not try the overlay first.
  EXPECT_EQ(home.fakes.journal->count("overlay.replace_config"), 0u);
}

}  // namespace
