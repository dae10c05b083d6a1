// The translation run over the fake product server and the fake providers: language pairs,
// routes, usage bookkeeping, the filters in their order, QA records and what raises.
#include <gtest/gtest.h>

#include "own_keys/direct_client.h"
#include "pipeline_fixture.h"
#include "sound_core/jargon_lookup.h"

using qv::json;
using qv::test::chat_reply;
using qv::test::small_wav;
using Opt = std::optional<std::string>;

namespace {

// Calls _run_ai_pipeline directly, without the queue, so results and exceptions reach the test
// unchanged. A test sets the replies of the product server or the providers, runs a text line or a
// WAV, and compares the returned JSON with the feed, the page scripts, the QA log and the recorded
// requests. Together the tests pin the order of a run: slang and blocked lines are settled before
// a request, a bad usage figure raises before delivery, filters may skip the line, and on the
// server route the snapshot comes last.
class PipelineRun : public qv::test::PipelineFixture {};

TEST_F(PipelineRun, ServerRouteTakesThePairOfThePrefixAndDelivers) {
  // The prefix picks the direction: a TAKIM line comes in from a detected language and turns into
  // tr, a SEN line goes out from tr to en.
  struct Case {
    const char* prefix;
    const char* text;
    const char* source_lang;
    const char* target_lang;
  } cases[] = {{"TAKIM", "rush b", "auto", "tr"}, {"SEN", "arkanda", "tr", "en"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const size_t before = feed().size();
    EXPECT_EQ(b()._run_ai_pipeline(c.prefix, std::string(c.text)), json({{"ok", true}}));
    // Compares the whole body, so an additional member, such as an audio field on a text line,
    // fails the test.
    EXPECT_EQ(last_translate_body(), json({{"text", c.text},
                                           {"source_lang", c.source_lang},
                                           {"target_lang", c.target_lang},
                                           {"profanity_mode", "mask"},
                                           {"game_profile", "Rainbow Six Siege"}}));
    ASSERT_EQ(feed().size(), before + 1);
    // No reply was set, so the fake server answers with the target language in brackets before the
    // text: "rush b" becomes "[tr] rush b".
    EXPECT_EQ(feed().back(), json({{"prefix", c.prefix},
                                   {"original", c.text},
                                   {"translated", std::string("[") + c.target_lang + "] " + c.text},
                                   {"source_tag", "Bulut AI"}}));
    // The snapshot follows the delivery.
    EXPECT_EQ(script_order().back(), "__qvSyncState");
  }
  const auto done = qa("ai_pipeline_done");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_TRUE(done[0].at("latency_ms").is_number_float());
  json without_latency = done[1];
  // The latency differs from run to run, so only its type is checked and it is removed before the
  // exact comparison.
  without_latency.erase("latency_ms");
  EXPECT_EQ(without_latency, json({{"prefix", "SEN"}, {"skipped", nullptr}, {"engine", "cloud"}}));
  // Pins the order in which the record is written: with sorted keys, "engine" would come first.
  EXPECT_EQ(done[1].begin().key(), "latency_ms");
  EXPECT_TRUE(qa("stt_meta").empty()) << "text lines write no speech-to-text record";
}

TEST_F(PipelineRun, AudioGoesOutAsWavAndTheSttRecordLeadsWithThePrefix) {
  server.set_translation_reply({{"transcript", "iyi oyun"},
                                {"translated_text", "good game"},
                                {"stt_meta", {{"model", "w3"}, {"prefix", "X"}, {"lang", "tr"}}}});
  EXPECT_EQ(b()._run_ai_pipeline("SEN", std::nullopt, small_wav()), json({{"ok", true}}));
  const json body = last_translate_body();
  EXPECT_EQ(body.at("text"), "");
  EXPECT_EQ(body.at("audio_format"), "wav");
  // The record starts with the run's prefix and takes in the server's stt_meta after it. The
  // server's own "prefix" replaces the value SEN with X but keeps the first place.
  EXPECT_EQ(qa("stt_meta"), std::vector<json>{json({{"prefix", "X"}, {"model", "w3"}, {"lang", "tr"}})});
  EXPECT_EQ(feed().back().at("original"), "iyi oyun");

  server.set_translation_reply({{"transcript", "iyi oyun"}, {"translated_text", "good game"}});
  b()._run_ai_pipeline("TAKIM", std::nullopt, small_wav());
  // Without stt_meta in the reply an audio run still writes a record, holding just the prefix.
  EXPECT_EQ(qa("stt_meta").back(), json({{"prefix", "TAKIM"}}));
}

TEST_F(PipelineRun, RemainingUsageBecomesMinutesAndRaisesTheLimit) {
  // Seconds become minutes, rounded to one decimal: 5400 / 60 = 90, which exceeds the limit of 60
  // and lifts it to 90; "1000" / 60 = 16.67 gives 16.7 and leaves the limit alone. A reply without
  // the member counts as 0, not as "unchanged".
  struct Case {
    json reply;  // members added to the reply
    double limit_before;
    double remaining;
    double limit;
  } cases[] = {
      {{{"remaining_speech_seconds", 5400}}, 60.0, 90.0, 90.0},
      {{{"remaining_speech_seconds", "1000"}}, 60.0, 16.7, 60.0},
      {json::object(), 60.0, 0.0, 60.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    // Neither 12 nor a result of the previous row matches an expected value, so a run that leaves
    // the figure untouched is noticed.
    P::quota_remaining_minutes(b()) = 12.0;
    P::quota_limit_minutes(b()) = c.limit_before;
    server.set_translation_reply(c.reply);
    b()._run_ai_pipeline("SEN", std::string("selam"));
    EXPECT_EQ(P::quota_remaining_minutes(b()).load(), c.remaining);
    EXPECT_EQ(P::quota_limit_minutes(b()).load(), c.limit);
  }
}

TEST_F(PipelineRun, RemainingUsageThatIsNoFiniteNumberRaisesBeforeAnyChange) {
  // "nan" and "-inf" can be read as floating-point numbers, so a check for parse errors alone
  // would let them through. A member that is present but null raises, unlike a missing one, which
  // counts as 0.
  for (const json& bad : {json("abc"), json("nan"), json("-inf"), json(nullptr), json::array()}) {
    SCOPED_TRACE(bad.dump());
    P::quota_remaining_minutes(b()) = 12.0;
    P::quota_limit_minutes(b()) = 60.0;
    server.set_translation_reply({{"remaining_speech_seconds", bad}});
    EXPECT_THROW(b()._run_ai_pipeline("SEN", std::string("selam")), std::invalid_argument);
    // The value is checked before either figure is stored, so a bad reply cannot leave the two out
    // of step.
    EXPECT_EQ(P::quota_remaining_minutes(b()).load(), 12.0);
    EXPECT_EQ(P::quota_limit_minutes(b()).load(), 60.0);
  }
  EXPECT_TRUE(feed().empty());
  EXPECT_NO_THROW(b()._push_snapshot()) << "the snapshot stays encodable";
}

TEST_F(PipelineRun, ServerRefusalRaisesBeforeTheBookkeeping) {
  P::quota_remaining_minutes(b()) = 12.0;
  server.fail("/api/v2/translate", refusal(429, "Kota doldu."));
  try {
    b()._run_ai_pipeline("SEN", std::string("selam"));
    ADD_FAILURE() << "no error";
  } catch (const qv::relay_kit::ApiClientError& e) {
    EXPECT_EQ(e.status_code(), 429);
    EXPECT_EQ(e.detail(), "Kota doldu.");
  }
  // A successful reply without a usage figure would have set this to 0, so the 12 shows that the
  // bookkeeping was never reached.
  EXPECT_EQ(P::quota_remaining_minutes(b()).load(), 12.0);
  EXPECT_TRUE(feed().empty());
  EXPECT_TRUE(qa("ai_pipeline_done").empty());
}

TEST_F(PipelineRun, FiltersInTheirOrderOnTheServerRoute) {
  // The rows separate filters that could be confused. Blank transcript and blank translation
  // together are "silence"; a transcript with a blank translation is "same_lang". Lines count as
  // unchanged when they differ only in case, punctuation or chat header: "gg ez" equals "GG ez!",
  // and "[TEAM] ali: gg" equals "[ALL] veli: gg".
  struct Case {
    const char* name;
    const char* prefix;
    Opt text;
    // The hallucination filter looks at transcript and translation, but only for audio: the same
    // typed sentence is delivered.
    bool audio;
    // Chat-only team lines are skipped when unchanged, even if the team language is concrete;
    // normal team audio is then delivered.
    bool chat_only;
    // Matters for unchanged team audio: with "de" the line is still delivered, with "auto" it is
    // taken as already being in the player's language and skipped.
    const char* team_source_lang;
    json reply;
    const char* skipped;  // nullptr: delivered
  } cases[] = {
      {"blank", "SEN", "…", false, false, "auto", {{"transcript", "  "}, {"translated_text", " "}}, "silence"},
      {"blank audio", "TAKIM", {}, true, false, "auto", {{"transcript", ""}, {"translated_text", ""}}, "silence"},
      {"no translation, own", "SEN", {}, true, false, "auto", {{"transcript", "selam"}, {"translated_text", ""}},
       "same_lang"},
      {"no translation, team", "TAKIM", {}, true, false, "de", {{"transcript", "hallo"}, {"translated_text", " "}},
       "same_lang"},
      {"hallucinated transcript", "SEN", {}, true, false, "auto",
       {{"transcript", "Thanks for watching!"}, {"translated_text", "İzlediğiniz için teşekkürler"}}, "hallucination"},
      {"hallucinated translation", "TAKIM", {}, true, false, "de",
       {{"transcript", "danke"}, {"translated_text", "İZLEDİĞİNİZ İÇİN TEŞEKKÜR!"}}, "hallucination"},
      {"hallucination is for audio only", "SEN", "Thanks for watching!", false, false, "auto",
       {{"translated_text", "İzlediğiniz için teşekkürler"}}, nullptr},
      {"unchanged, concrete team language", "TAKIM", {}, true, false, "de",
       {{"transcript", "gg ez"}, {"translated_text", "GG ez!"}}, nullptr},
      {"unchanged, detected team language", "TAKIM", {}, true, false, "auto",
       {{"transcript", "gg ez"}, {"translated_text", "GG ez!"}}, "same_lang"},
      {"unchanged chat-only team audio, concrete", "TAKIM", {}, true, true, "de",
       {{"transcript", "gg ez"}, {"translated_text", "GG ez!"}}, "same_lang"},
      {"unchanged screen line, concrete", "TAKIM", "[TEAM] ali: gg", false, true, "de",
       {{"translated_text", "[ALL] veli: gg"}}, "same_lang"},
      {"unchanged screen line, detected", "TAKIM", "[TEAM] ali: gg", false, true, "auto",
       {{"translated_text", "gg"}}, "same_lang"},
      {"unchanged own line", "SEN", "bu tur sakin oynayalım", false, false, "auto",
       {{"translated_text", "Bu tur sakin oynayalım!"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_config("team_source_lang", c.team_source_lang);
    server.set_translation_reply(c.reply);
    // Feed, snapshots and QA log keep growing over the rows, so the checks below use differences.
    const size_t feeds = feed().size(), snaps = snapshots(), done = qa("ai_pipeline_done").size();
    const json result =
        b()._run_ai_pipeline(c.prefix, c.text, c.audio ? Opt(small_wav()) : std::nullopt, c.chat_only);
    ASSERT_EQ(qa("ai_pipeline_done").size(), done + 1);
    const json record = qa("ai_pipeline_done").back();
    EXPECT_EQ(record.at("engine"), "cloud");
    EXPECT_EQ(snapshots(), snaps + 1) << "one snapshot either way";
    if (c.skipped) {
      EXPECT_EQ(result, json({{"ok", true}, {"skipped", c.skipped}}));
      EXPECT_EQ(record.at("skipped"), c.skipped);
      EXPECT_EQ(feed().size(), feeds);
      // A skipped line still ends with a snapshot, just like a delivered one.
      EXPECT_EQ(script_order().back(), "__qvSyncState");
    } else {
      EXPECT_EQ(result, json({{"ok", true}}));
      EXPECT_TRUE(record.at("skipped").is_null());
      EXPECT_EQ(feed().size(), feeds + 1);
    }
  }
}

TEST_F(PipelineRun, OwnKeyRouteTakesGroqWhenStoredElseOpenAi) {
  use_own_key_route();
  // Both providers can answer from the start, so the stored keys alone decide which one is asked.
  groq.reply("POST", "/openai/v1/chat/completions", 200, chat_reply("behind you"), "application/json");
  openai.reply("POST", "/v1/chat/completions", 200, chat_reply("on the left"), "application/json");

  save_key("openai", "sk-test-openai-0123456789");
  // The spaces around the text are removed before it is shown as the original.
  EXPECT_EQ(b()._run_ai_pipeline("SEN", std::string("  solda  ")), json({{"ok", true}}));
  EXPECT_EQ(feed().back(), json({{"prefix", "SEN"},
                                 {"original", "solda"},
                                 {"translated", "on the left"},
                                 {"source_tag", "Kendi Anahtarın"}}));
  EXPECT_EQ(openai.request_count(), 1u);

  // Both keys are stored now. Groq wins, and OpenAI's count stays at the 1 from the first run.
  save_key("groq", "gsk-test-groq-0123456789");
  b()._run_ai_pipeline("SEN", std::string("arkanda"));
  EXPECT_EQ(feed().back().at("translated"), "behind you");
  EXPECT_EQ(groq.request_count(), 1u);
  EXPECT_EQ(openai.request_count(), 1u);

  EXPECT_TRUE(translate_requests().empty());
  EXPECT_EQ(snapshots(), 0u) << "the own-key route pushes no snapshot";
  EXPECT_EQ(qa("ai_pipeline_done").back().at("engine"), "byok");
}

TEST_F(PipelineRun, OwnKeyRouteWithoutAnyKeyRaisesBeforeAnyRequest) {
  use_own_key_route();
  EXPECT_THROW(b()._run_ai_pipeline("SEN", std::string("selam")), qv::own_keys::ByokKeyMissingError);
  // Audio without text must fail at the missing key as well, before a transcription request is
  // sent.
  EXPECT_THROW(b()._run_ai_pipeline("TAKIM", std::nullopt, small_wav()), qv::own_keys::ByokKeyMissingError);
  EXPECT_EQ(groq.request_count() + openai.request_count(), 0u);
  EXPECT_TRUE(feed().empty());
}

TEST_F(PipelineRun, OwnKeyEmptyAudioTakesTheTextCallYetCountsAsAudio) {
  use_own_key_route();
  save_key("groq", "gsk-test-groq-0123456789");
  groq.reply("POST", "/openai/v1/chat/completions", 200, chat_reply("İzlediğiniz için teşekkürler"),
             "application/json");
  const std::string line = "Thanks for watching";
  // An empty string is not the same as no audio. It has nothing to transcribe, so the text call is
  // used, but the audio is present and the hallucination filter applies. The next run passes no
  // audio, gets the same reply and is delivered.
  EXPECT_EQ(b()._run_ai_pipeline("SEN", line, std::string()), json({{"ok", true}, {"skipped", "hallucination"}}));
  EXPECT_EQ(b()._run_ai_pipeline("SEN", line), json({{"ok", true}}));
  const auto got = groq.requests();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& r : got) EXPECT_EQ(r.path, "/openai/v1/chat/completions");

  groq.reply("POST", "/openai/v1/audio/transcriptions", 200, R"({"text": "selam"})", "application/json");
  groq.reply("POST", "/openai/v1/chat/completions", 200, chat_reply("hello"), "application/json");
  EXPECT_EQ(b()._run_ai_pipeline("SEN", std::nullopt, small_wav()), json({{"ok", true}}));
  // Requests 0 and 1 were the text calls above. Real audio is transcribed first, and the
  // transcript is then translated by a chat call.
  EXPECT_EQ(groq.requests().at(2).path, "/openai/v1/audio/transcriptions");
  EXPECT_EQ(feed().back().at("original"), "selam");
}

TEST_F(PipelineRun, SlangHitsAndBlockedLinesAreDeliveredWithoutARequest) {
  // Takes the expected text from the slang packs themselves, so rewording an entry does not break
  // the test. The arguments are the pair, game and profanity mode a SEN line uses by default.
  const auto hit = qv::sound_core::local_tactical_jargon_lookup("ez", "Rainbow Six Siege", "tr", "en", "mask");
  ASSERT_TRUE(hit) << "the slang packs know \"ez\"";
  EXPECT_EQ(b()._run_ai_pipeline("SEN", std::string("ez")), json({{"ok", true}}));
  EXPECT_EQ(feed().back(),
            json({{"prefix", "SEN"}, {"original", "ez"}, {"translated", *hit}, {"source_tag", "Ücretsiz · Jargon"}}));
  EXPECT_EQ(qa("ai_pipeline_done").back().at("engine"), "jargon");

  set_config("profanity_filter_mode", "block");
  // A blocked line counts as delivered, not skipped: the result carries no "skipped", and the feed
  // shows the marker in place of a translation.
  EXPECT_EQ(b()._run_ai_pipeline("SEN", std::string("siktir git burdan")), json({{"ok", true}}));
  EXPECT_EQ(feed().back().at("translated"), "[ENGELLENDİ]");
  EXPECT_TRUE(translate_requests().empty());
}

TEST_F(PipelineRun, TeammateAudioThatIsOurOwnRecentSpeechIsAnEcho) {
  // An own line that delivery speaks is what the loopback may hear back.
  set_config("monitor_headphone", true);
  b()._deliver_translation("SEN", "hemen B'ye", "Rush B now", "Bulut AI");
  // Makes sure the spoken translation was remembered before the run depends on it. The match
  // ignores case.
  ASSERT_TRUE(b()._is_recent_tts_echo("rush b now"));
  server.set_translation_reply({{"transcript", "Rush B now"}, {"translated_text", "Hemen B'ye"}});
  EXPECT_EQ(b()._run_ai_pipeline("TAKIM", std::nullopt, small_wav()), json({{"ok", true}, {"skipped", "echo"}}));
  // The own line's speech runs meanwhile and may log as well.
  const auto events = b()._recent_events_copy();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& line) {
                            return line.find("Eko koruması: Kendi TTS çıktımız algılandığı için atlandı.") !=
                                   std::string::npos;
                          }),
            1);
  // The same transcript under SEN is delivered: the echo check concerns teammate audio, not the
  // player's own lines.
  EXPECT_EQ(b()._run_ai_pipeline("SEN", std::nullopt, small_wav()), json({{"ok", true}}));
}

}  // namespace
