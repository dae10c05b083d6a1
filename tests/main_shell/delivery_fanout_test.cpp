// The fan-out of one delivered line: which outputs each kind of line gets, the speech request it
// queues, the subtitle held for the speech with the settings of the delivery, the feed script,
// and the speech-error toast's pacing.
#include <gtest/gtest.h>

#include <thread>

#include "common/clock.h"
#include "delivery_rig.h"

namespace {

using qv::json;
using qv::test::DeliveryRig;
using qv::test::wait_for;
using Strings = std::vector<std::string>;
using P = qv::test::BridgeTestPeer;

// The recorded request in a comparable form.
json job_view(const qv::sound_core::TtsPlaybackJob& j) {
  // Optional fields without a value become null and the two key callbacks shrink to one flag, so
  // whole requests can be compared with == and a mismatch prints readably.
  return json{{"text", j.text},
              {"lang", j.lang_code},
              {"preset", j.preset},
              {"device", j.game_device_index ? json(*j.game_device_index) : json(nullptr)},
              {"game_volume", j.game_volume},
              {"monitor", j.monitor_headphone},
              {"hp_volume", j.headphone_volume},
              {"ptt", j.auto_ptt_key ? json(*j.auto_ptt_key) : json(nullptr)},
              {"gender", j.voice_gender},
              {"keys", j.on_synthetic_key_start != nullptr && j.on_synthetic_key_end != nullptr},
              {"priority", j.priority_latest}};
}

// The request expected for an own line under the base settings of the table below. The base sets
// no volumes or gender, so 0.4, 0.25 and "male" are what the bridge falls back to.
json sen_job(const json& patch = json::object()) {
  json j{{"text", "Hi team"}, {"lang", "de"},     {"preset", "normal"}, {"device", 3},        {"game_volume", 0.4},
         {"monitor", true},   {"hp_volume", 0.25}, {"ptt", nullptr},     {"gender", "male"},    {"keys", true},
         {"priority", false}};
  // A patch replaces just the keys it names, so each case states only its difference from the
  // usual request.
  for (const auto& [k, v] : patch.items()) j[k] = v;
  return j;
}

// One row of the table: the arguments of a delivery, the settings laid over the base, and what
// each output should have received afterwards.
struct FanOutCase {
  const char* what;
  const char* prefix;
  const char* original;
  const char* translated;
  bool chat_only;
  json settings;
  json advanced;
  json kills;  // feature_kill_switches
  // Expected:
  int clipboard;  // typing copies the line too
  // Judged by whether any key input reached the fake keyboard, not by which keys.
  bool typed;
  // An own line counts 2, because both the original and the translation are recorded; an empty
  // translation leaves 1, and a teammate's line records nothing here.
  int own_records;
  // Also 2 for a line that is spoken, and 0 whenever no speech is queued, so the speech guard
  // holds only lines that could be heard.
  int tts_records;
  json job;           // null: no speech
  // "1" means the panel holds the subtitle back until the speech starts. That takes the banner
  // mode and speech in the headphones: with speech to the game alone it is "0".
  const char* defer;  // the panel line's "defer=" value; "" for no overlay call
};

TEST(DeliveryFanOut, OutputsPerKindOfLine) {
  // Applied to each rig before the settings of its case, so a case changes only the keys it names.
  const json base{{"target_lang", "de"},     {"source_lang", "tr"},         {"game_output_device_index", 3},
                  {"monitor_headphone", true}, {"overlay_mode", "hud_banner"}, {"voice_effect", "normal"}};
  const json chat_on{{"auto_chat", true}};
  const json none = json::object();
  // Own lines speak target_lang into the game device. Teammate lines speak source_lang with no
  // device, game volume 0.0 and priority, and chat_only does not silence them. An unusable preset,
  // push-to-talk key or device falls back to "normal" or null while the speech still goes out. The
  // volume settings are percentages, so "80" becomes 0.8. The troll preset is recognised despite
  // its blanks and is passed on as written. A line that is only the blocked marker reaches
  // overlay, feed and event but no other output.
  const FanOutCase cases[] = {
      {"own line, all on", "SEN", "Selam takım", "Hi team", false, base, chat_on, none, 2, true, 2, 2, sen_job(), "1"},
      {"own chat-only line", "SEN", "Selam takım", "Hi team", true, base, chat_on, none, 2, true, 2, 0, nullptr, "0"},
      {"own line, game only", "SEN", "Selam takım", "Hi team", false, json{{"monitor_headphone", false}}, none, none, 1,
       false, 2, 2, sen_job({{"monitor", false}}), "0"},
      {"own line, no output", "SEN", "Selam takım", "Hi team", false,
       json{{"monitor_headphone", false}, {"game_output_device_index", nullptr}}, none, none, 1, false, 2, 0, nullptr, "0"},
      {"refused device index is none", "SEN", "Selam takım", "Hi team", false, json{{"game_output_device_index", "x"}},
       none, none, 1, false, 2, 2, sen_job({{"device", nullptr}}), "1"},
      {"typing killed", "SEN", "Selam takım", "Hi team", false, json{{"auto_copy_translation", false}}, chat_on,
       json{{"*", {{"auto_chat", true}}}}, 0, false, 2, 2, sen_job(), "1"},
      {"troll voice off", "SEN", "Selam takım", "Hi team", false, json{{"voice_effect", " BASSBOOST_TROLL "}}, none,
       none, 1, false, 2, 2, sen_job(), "1"},
      {"troll voice killed", "SEN", "Selam takım", "Hi team", false, json{{"voice_effect", " BASSBOOST_TROLL "}},
       json{{"voice_troll", true}}, json{{"*", {{"voice_troll", true}}}}, 1, false, 2, 2, sen_job(), "1"},
      {"troll voice on", "SEN", "Selam takım", "Hi team", false, json{{"voice_effect", " BASSBOOST_TROLL "}},
       json{{"voice_troll", true}}, none, 1, false, 2, 2, sen_job({{"preset", " BASSBOOST_TROLL "}}), "1"},
      {"other preset", "SEN", "Selam takım", "Hi team", false, json{{"voice_effect", "radio"}}, none, none, 1, false, 2,
       2, sen_job({{"preset", "radio"}}), "1"},
      {"push-to-talk key of blanks", "SEN", "Selam takım", "Hi team", false, json{{"hotkey_game_ptt", "   "}},
       json{{"auto_ptt", true}}, none, 1, false, 2, 2, sen_job(), "1"},
      {"push-to-talk key", "SEN", "Selam takım", "Hi team", false, json{{"hotkey_game_ptt", " V "}},
       json{{"auto_ptt", true}}, none, 1, false, 2, 2, sen_job({{"ptt", "V"}}), "1"},
      {"push-to-talk killed", "SEN", "Selam takım", "Hi team", false, json{{"hotkey_game_ptt", "V"}},
       json{{"auto_ptt", true}}, json{{"*", {{"auto_ptt", true}}}}, 1, false, 2, 2, sen_job(), "1"},
      {"volumes and gender", "SEN", "Selam takım", "Hi team", false,
       json{{"game_volume", "80"}, {"headphone_volume", 50}, {"tts_voice_gender", " FEMALE "}}, none, none, 1, false, 2,
       2, sen_job({{"game_volume", 0.8}, {"hp_volume", 0.5}, {"gender", "female"}}), "1"},
      {"teammate chat-only line", "TAKIM", "Hello", "Merhaba", true, json{{"game_volume", "abc"}}, chat_on, none, 0,
       false, 0, 2,
       json{{"text", "Merhaba"}, {"lang", "tr"}, {"preset", "normal"}, {"device", nullptr}, {"game_volume", 0.0},
            {"monitor", true}, {"hp_volume", 0.25}, {"ptt", nullptr}, {"gender", "male"}, {"keys", false},
            {"priority", true}},
       "1"},
      {"teammate line, headphone speech off", "TAKIM", "Hello", "Merhaba", false, json{{"headphone_tts_enabled", false}},
       none, none, 0, false, 0, 0, nullptr, "0"},
      {"panel mode", "TAKIM", "Hello", "Merhaba", false, json{{"overlay_mode", "panel"}}, none, none, 0, false, 0, 2,
       json{{"text", "Merhaba"}, {"lang", "tr"}, {"preset", "normal"}, {"device", nullptr}, {"game_volume", 0.0},
            {"monitor", true}, {"hp_volume", 0.25}, {"ptt", nullptr}, {"gender", "male"}, {"keys", false},
            {"priority", true}},
       "0"},
      {"blocked line", "SEN", "küfür", "  [ENGELLENDİ]  ", false, base, chat_on, none, 0, false, 0, 0, nullptr, "0"},
      {"marker among words", "SEN", "Selam takım", "[ENGELLENDİ] x", false, base, none, none, 1, false, 2, 2,
       sen_job({{"text", "[ENGELLENDİ] x"}}), "1"},
      {"empty translation", "SEN", "Selam takım", "", false, base, none, none, 1, false, 1, 1, sen_job({{"text", ""}}),
       "1"},
  };
  // A new rig per case keeps clipboard texts, guard entries and jobs from one case out of the
  // counts of the next.
  for (const FanOutCase& c : cases) {
    SCOPED_TRACE(c.what);
    DeliveryRig rig;
    rig.settings(base);
    // Has to follow the base, since later values win.
    rig.settings(c.settings);
    rig.advanced(c.advanced);
    rig.kill(c.kills);
    // Without a session or an own provider key no speech would be queued, and the cases that
    // expect a job would fail.
    rig.sign_in();
    rig.b->_deliver_translation(c.prefix, c.original, c.translated, "Bulut AI", c.chat_only, json{{"stt", "x"}});
    // Typing runs on its own thread, so the clipboard and key counts are final only once that
    // thread has ended.
    DeliveryRig::wait_typing_done();

    EXPECT_EQ(rig.clipboard.texts().size(), size_t(c.clipboard));
    EXPECT_EQ(!rig.keys.calls().empty(), c.typed);
    EXPECT_EQ(rig.own_records().size(), size_t(c.own_records));
    EXPECT_EQ(rig.tts_records().size(), size_t(c.tts_records));
    const auto jobs = rig.jobs();
    // A silent line must also leave no event, so the trail cannot claim speech that was never
    // queued.
    if (c.job.is_null()) {
      EXPECT_TRUE(jobs.empty());
      EXPECT_TRUE(rig.qa_events("tts_enqueued").empty());
    } else {
      // An ASSERT, because the next lines index the first job.
      ASSERT_EQ(jobs.size(), 1u);
      EXPECT_EQ(job_view(jobs[0]), c.job);
      // These callbacks belong to each request, whoever spoke; only the key callbacks depend on
      // the kind of line.
      EXPECT_TRUE(jobs[0].synthesizer && jobs[0].on_playback_start && jobs[0].on_playback_end && jobs[0].on_error);
      const auto enq = rig.qa_events("tts_enqueued");
      ASSERT_EQ(enq.size(), 1u);
      // The event repeats the values of the request itself, after the fallbacks: a refused preset
      // shows up here as "normal".
      EXPECT_EQ(enq[0]["data"], (json{{"prefix", c.prefix},
                                      {"preset", c.job["preset"]},
                                      {"lang", c.job["lang"]},
                                      {"text", c.translated},
                                      {"monitor_headphone", c.job["monitor"]},
                                      {"game_device_index", c.job["device"]}}));
    }
    // Exactly one panel call is expected per line, even for chat-only and blocked lines and in
    // panel mode; only the defer value changes.
    EXPECT_EQ(rig.journal_with("overlay.push_translation"),
              Strings{std::string("overlay.push_translation ") + c.prefix + "|" + c.original + "|" + c.translated +
                      " defer=" + c.defer});
    EXPECT_EQ(rig.window->scripts().size(), 1u);
    const auto delivered = rig.qa_events("translation_delivered");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0]["data"]["chat_only"], c.chat_only);
    // The recogniser's details pass through unchanged into the event.
    EXPECT_EQ(delivered[0]["data"]["stt_meta"], (json{{"stt", "x"}}));
  }
}

// Each block has its own rig and looks at one way a delivery stops early or loses an output.
TEST(DeliveryFanOut, BlankLinesFailuresAndMissingSpeech) {
  {
    DeliveryRig rig;
    rig.sign_in();
    // Both texts are blank, so the whole line is dropped. With an original and an empty
    // translation the line would still go out, as the last row of the table above shows.
    rig.b->_deliver_translation("SEN", " \t", "  ", "Bulut AI");
    EXPECT_TRUE(rig.journal().empty());
    EXPECT_TRUE(rig.window->scripts().empty());
    EXPECT_TRUE(rig.qa_events().empty());
    EXPECT_TRUE(rig.clipboard.texts().empty());
  }
  {
    // A volume that is no number ends the delivery: no overlay, feed or event.
    DeliveryRig rig;
    rig.sign_in();
    rig.settings(json{{"game_volume", "abc"}});
    // The exception reaches the caller. The same "abc" does no harm to a teammate's line, whose
    // game volume is fixed at 0.0.
    EXPECT_THROW(rig.b->_deliver_translation("SEN", "Selam", "Hi", "Bulut AI"), std::invalid_argument);
    EXPECT_TRUE(rig.jobs().empty());
    EXPECT_TRUE(rig.window->scripts().empty());
    EXPECT_TRUE(rig.journal_with("overlay.").empty());
    EXPECT_TRUE(rig.qa_events("translation_delivered").empty());
  }
  {
    // Signed out, no own key: nothing spoken or recorded as spoken; clipboard failure ignored.
    DeliveryRig rig;
    // The copy throws inside the delivery; the panel and feed checks below show that the steps
    // after it still run.
    rig.clipboard.fail = true;
    rig.settings(json{{"overlay_mode", "hud_banner"}});
    rig.b->_deliver_translation("SEN", "Selam", "Hi", "Bulut AI");
    EXPECT_TRUE(rig.jobs().empty());
    EXPECT_TRUE(rig.tts_records().empty());
    // The banner mode alone does not hold a subtitle: with no speech coming nothing would ever
    // release it, so it is shown at once.
    EXPECT_EQ(rig.journal_with("overlay."), Strings{"overlay.push_translation SEN|Selam|Hi defer=0"});
    EXPECT_EQ(rig.window->scripts().size(), 1u);
  }
  {
    // Without the overlay nothing is pushed, and the subtitle is never held.
    DeliveryRig rig(true, [](qv::main_shell::BridgeOptions& o) { o.enable_overlay = false; });
    // Signed in and in banner mode, this line would be held if there were an overlay, so the empty
    // journal below is down to the option alone.
    rig.sign_in();
    rig.settings(json{{"overlay_mode", "hud_banner"}});
    rig.b->_deliver_translation("TAKIM", "Hello", "Merhaba", "Bulut AI");
    ASSERT_EQ(rig.jobs().size(), 1u);
    // The callbacks must cope with the absent overlay too, not only the delivery.
    rig.jobs()[0].on_playback_start();
    rig.jobs()[0].on_playback_end();
    EXPECT_TRUE(rig.journal_with("overlay.").empty());
  }
}

// Runs signed out: the feed and the event do not depend on speech. The blanks around the original
// reach both as they came.
TEST(DeliveryFanOut, FeedScriptAndDeliveredEvent) {
  DeliveryRig rig;
  rig.settings(json{{"game_profile", "Valorant"}, {"source_lang", "tr"}, {"target_lang", "en"}});
  rig.b->_deliver_translation("SEN", " Selam ", "Hi ğ", "Bulut AI");
  // The script tests for the page function before calling it, so a page that has not defined it
  // yet raises no error. Letters outside ASCII stay unescaped.
  EXPECT_EQ(rig.window->scripts(),
            Strings{"window.__qvAppendFeed && window.__qvAppendFeed({\"prefix\": \"SEN\", \"original\": \" Selam \", "
                    "\"translated\": \"Hi ğ\", \"source_tag\": \"Bulut AI\"});"});
  const auto ev = rig.qa_events("translation_delivered");
  ASSERT_EQ(ev.size(), 1u);
  // With no recogniser details given, stt_meta is still present, as null.
  EXPECT_EQ(ev[0]["data"].dump(), json({{"prefix", "SEN"},
                                        {"original", " Selam "},
                                        {"translated", "Hi ğ"},
                                        {"source_tag", "Bulut AI"},
                                        {"chat_only", false},
                                        {"game_profile", "Valorant"},
                                        {"source_lang", "tr"},
                                        {"target_lang", "en"},
                                        {"stt_meta", nullptr}})
                                      .dump());
}

// The opacity goes from 0.5 to 0.9 between delivery and playback. The subtitle must still show
// 0.5, so the callbacks have to carry the settings taken at delivery instead of reading the
// current ones.
TEST(DeliveryFanOut, HeldSubtitleUsesTheSettingsOfTheDelivery) {
  for (const char* prefix : {"SEN", "TAKIM"}) {
    SCOPED_TRACE(prefix);
    DeliveryRig rig;
    rig.sign_in();
    rig.settings(json{{"overlay_mode", "hud_banner"}, {"overlay_opacity", 0.5}, {"game_output_device_index", 1}});
    rig.b->_deliver_translation(prefix, "Selam", "Hi", "Bulut AI");
    rig.settings(json{{"overlay_opacity", 0.9}});
    ASSERT_EQ(rig.jobs().size(), 1u);
    // A copy, so the callbacks can still be called after the bridge has been destroyed below.
    const auto job = rig.jobs()[0];
    // Counted after the delivery, so the comparison further down sees only what the callbacks did.
    const size_t before = rig.journal().size();

    job.on_playback_start();
    // The gate is up while speech plays and back to zero afterwards; a missing end call would
    // leave it raised.
    EXPECT_EQ(rig.home.fakes.engine->tts_gate(), 1);
    job.on_playback_end();
    EXPECT_EQ(rig.home.fakes.engine->tts_gate(), 0);
    const Strings all = rig.journal();
    const Strings after(all.begin() + long(before), all.end());
    // The order matters as well as the calls: the gate opens before the subtitle appears, and it
    // closes, with its tail, before the subtitle is released.
    EXPECT_EQ(after, (Strings{"engine.begin_tts_playback", std::string("overlay.show_synced_ghost ") + prefix + "|Selam|Hi",
                              "engine.end_tts_playback 0.38", "overlay.release_synced_ghost 1600"}));
    ASSERT_EQ(rig.home.fakes.overlay->ghost_cfgs().size(), 1u);
    EXPECT_EQ(rig.home.fakes.overlay->ghost_cfgs()[0]->at("overlay_opacity"), 0.5);
    // The first push at delivery and the later subtitle have to agree on the settings.
    EXPECT_EQ(rig.home.fakes.overlay->pushed_cfgs()[0]->at("overlay_opacity"), 0.5);
    const auto start = rig.qa_events("tts_playback_start");
    const auto end = rig.qa_events("tts_playback_end");
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(start[0]["data"], (json{{"prefix", prefix}, {"preset", "normal"}, {"text", "Hi"}}));
    EXPECT_EQ(end[0]["data"], (json{{"prefix", prefix}, {"preset", "normal"}}));

    // Teammate requests carry no key callbacks, so calling them would throw.
    if (std::string(prefix) == "SEN") {
      job.on_synthetic_key_start("v");
      job.on_synthetic_key_end("v");
      EXPECT_EQ(rig.journal_with("engine.begin_synthetic_key"), Strings{"engine.begin_synthetic_key v"});
      EXPECT_EQ(rig.journal_with("engine.end_synthetic_key"), Strings{"engine.end_synthetic_key v"});
    }
    // Once the bridge is gone, a late job's callbacks do nothing.
    const size_t gone = rig.journal().size();
    // The journal belongs to the rig's home and not to the bridge, so it can still be read
    // afterwards. All three callbacks have to notice that the bridge is gone.
    rig.b.reset();
    job.on_playback_start();
    job.on_playback_end();
    job.on_error("late");
    EXPECT_EQ(rig.journal().size(), gone);
  }
}

// Times on the fake clock: a toast at 100.0, none at 104.9, one at 105.0, exactly five seconds
// after the first, and one at 110.0. The failure that was held back does not restart the wait.
TEST(DeliveryFanOut, SpeechErrorsToastAtMostEveryFiveSeconds) {
  qv::FakeClock clock(100.0);
  qv::ScopedClockOverride use(clock);
  DeliveryRig rig;
  const auto toasts = [&] {
    size_t n = 0;
    // Searching backwards from position 0 can match only at the start, so this counts the scripts
    // that are toasts.
    for (const auto& s : rig.window->scripts()) n += s.rfind("window.__qvShowToast", 0) == 0;
    return n;
  };
  rig.b->_on_tts_error("OpenAI TTS HTTP 500 hatası.");
  clock.advance(4.9);
  rig.b->_on_tts_error("ikinci");
  clock.advance(0.1);
  // An empty message is replaced by a general one, in the toast and in the log.
  rig.b->_on_tts_error("");
  EXPECT_EQ(toasts(), 2u);
  EXPECT_EQ(rig.window->scripts().back(),
            "window.__qvShowToast && window.__qvShowToast(\"TTS uyarısı: Sesli okuma başarısız.\", true);");
  clock.advance(5.0);
  // The key is masked before the text leaves the handler, so neither the page nor the event log
  // receives it.
  rig.b->_on_tts_error("Authorization: Bearer sk-secret-123");
  EXPECT_EQ(rig.window->scripts().back(),
            "window.__qvShowToast && window.__qvShowToast(\"TTS uyarısı: Authorization: Bearer [REDACTED]\", true);");
  Strings logged;
  // The log has no pacing: all four failures are there, including "ikinci", which got no toast.
  // Each line is cut after its "] " prefix so that only the message is compared.
  for (const auto& line : rig.b->_recent_events_copy()) {
    if (line.find("Sesli okuma (TTS) hatası: ") != std::string::npos) logged.push_back(line.substr(line.find("] ") + 2));
  }
  EXPECT_EQ(logged, (Strings{"Sesli okuma (TTS) hatası: OpenAI TTS HTTP 500 hatası.", "Sesli okuma (TTS) hatası: ikinci",
                             "Sesli okuma (TTS) hatası: Sesli okuma başarısız.",
                             "Sesli okuma (TTS) hatası: Authorization: Bearer [REDACTED]"}));

  // Before any toast the last one counts as 0.0 on the clock.
  qv::FakeClock early(3.0);
  // Nested inside the first override and removed before it.
  qv::ScopedClockOverride use_early(early);
  DeliveryRig fresh;
  fresh.b->_on_tts_error("x");
  // 3.0 minus 0.0 is less than five seconds, so even the first failure stays silent here.
  EXPECT_TRUE(fresh.window->scripts().empty());

  // Failures at the same moment on several threads: one toast.
  early.advance(10.0);
  // At 13.0 a toast is due again. Comparing the time and storing the new one must be a single step
  // under a lock, or several of the eight threads would pass the check together.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { fresh.b->_on_tts_error("same moment"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(fresh.window->scripts().size(), 1u);
}

}  // namespace
