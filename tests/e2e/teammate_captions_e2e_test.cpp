// Teammates' voice chat while the client runs with captions on: English speech that a player
// outside the client's process tree plays into the game's sink becomes one TAKIM line in the feed
// and the overlay panel, read aloud on the headphones only. Both capture forms are driven: the
// per-process capture (no team audio source chosen) and then, chosen on the page, the monitor of
// the game's sink. The client's own speech, routed into the game's sink, never comes back as a
// teammate's line on either.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "e2e/e2e_client.h"
#include "e2e/flow_checks.h"
#include "support/pulse_players.h"
#include "support/pulse_recorder.h"
#include "support/services.h"
#include "support/tone.h"

namespace qv::test::e2e {
namespace {

// The fake server's answers: teammates' audio (teammate language "auto") gets the phase's line,
// the player's own typed text its English line.
class Replies {
 public:
  void set_team(const std::string& transcript, const std::string& translated) {
    std::lock_guard<std::mutex> lock(mu_);
    team_ = {{"transcript", transcript}, {"translated_text", translated}};
  }
  json answer(const json& request) {
    std::lock_guard<std::mutex> lock(mu_);
    if (request.value("source_lang", std::string()) == "auto") return team_;
    return {{"transcript", request.value("text", std::string())}, {"translated_text", kOwnLine}};
  }
  static constexpr const char* kOwnLine = "cover me on the left side";

 private:
  std::mutex mu_;
  json team_ = json::object();
};

size_t team_feed_lines(E2EClient& c) {
  size_t n = 0;
  for (const auto& f : c.feed_items()) n += f.value("who", std::string()) == "TAKIM";
  return n;
}

size_t team_translations(E2EClient& c) { return team_translation_texts(c.server()).size(); }

// Ended, or a zombie nobody reaps (its parent is gone after setsid -f).
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, comm, state;
  if (!(stat >> pid_field >> comm >> state)) return true;
  return state == "Z" || state == "X";
}

// One teammate utterance: played into qv_game from outside our tree, captured, translated,
// shown once and spoken on the headphones alone.
void teammate_says(E2EClient& c, Replies& replies, const std::string& speech, const std::string& transcript,
                   const std::string& translated) {
  replies.set_team(transcript, translated);
  const size_t feed_before = team_feed_lines(c);
  const size_t requests_before = team_translations(c);
  const size_t spoken_before = c.qa_events("tts_playback_end").size();
  const size_t delivered_before = c.qa_events("translation_delivered").size();
  Players players;
  const pid_t player = players.detached("qv_game", speech);
  ASSERT_GT(player, 0) << "the teammate's player did not start";
  ASSERT_TRUE(eventually([&] { return team_translations(c) > requests_before; }, 20))
      << "no teammate translation; cut " << json(c.qa_events("loopback_utterance")).dump() << "; rejected "
      << json(c.qa_events("loopback_noise_rejected")).dump() << "; status "
      << c.page().eval("document.getElementById('audio-status').textContent").dump();
  // From here on the teammate's own voice has ended; what the sinks carry is the client's.
  EXPECT_TRUE(gone(player));
  PulseMonitorRecorder headphones("qv_headphones.monitor"), cable("qv_cable.monitor"), game_out("qv_game.monitor");
  ASSERT_TRUE(eventually([&] { return c.qa_events("tts_playback_end").size() > spoken_before; }, 20))
      << "the teammate's line was not read aloud";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto on_headphones = headphones.stop(), on_cable = cable.stop(), on_game = game_out.stop();

  EXPECT_EQ(team_translations(c), requests_before + 1);
  EXPECT_TRUE(tone_span(on_headphones, headphones.sample_rate(), kTeammateToneHz, kOwnToneHz))
      << "the teammate's line is not on the headphones";
  EXPECT_FALSE(tone_span(on_cable, cable.sample_rate(), kTeammateToneHz, kOwnToneHz)) << "the line went to qv_cable";
  EXPECT_FALSE(tone_span(on_game, game_out.sample_rate(), kTeammateToneHz, kOwnToneHz)) << "the line went to qv_game";

  const auto feed = c.feed_items();
  ASSERT_EQ(team_feed_lines(c), feed_before + 1);
  EXPECT_EQ(feed.back().value("who", std::string()), "TAKIM");
  EXPECT_EQ(feed.back().value("translated", std::string()), translated);
  EXPECT_TRUE(c.overlay().wait_shows(translated)) << "the overlay does not show the line";
  EXPECT_EQ(occurrences(c.overlay().panel_text(), translated), 1u) << "the panel holds: " << c.overlay().panel_text();
  EXPECT_EQ(c.qa_events("translation_delivered").size(), delivered_before + 1);
}

// The player's own typed line, spoken into qv_game (the game output here), comes back as no
// teammate line. Answers how many teammate utterances the capture cut meanwhile.
size_t own_line_spoken_into_game(E2EClient& c, const std::string& typed) {
  const size_t feed_before = team_feed_lines(c);
  const size_t cut_before = c.qa_events("loopback_utterance").size();
  const size_t spoken_before = c.qa_events("tts_playback_end").size();
  PulseMonitorRecorder game_out("qv_game.monitor");
  c.hands().open_view("translate");
  try {
    c.hands().type("#typed-line", typed);
  } catch (const std::exception&) {
    // Strokes can miss the page while the panel hands the focus back to the game.
    c.page().eval("document.getElementById('typed-line').value = " + page_json(typed).dump());
  }
  c.hands().click("#btn-typed");
  EXPECT_TRUE(eventually([&] { return c.qa_events("tts_playback_end").size() > spoken_before; }, 20))
      << "the own line was not spoken";
  // Long enough for the segmenter's silence end, a request and a delivery.
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  const auto on_game = game_out.stop();
  EXPECT_TRUE(tone_span(on_game, game_out.sample_rate(), kOwnToneHz, kTeammateToneHz))
      << "the own line did not play into qv_game";
  EXPECT_EQ(team_feed_lines(c), feed_before) << "the client's own speech came back as a teammate's line";
  return c.qa_events("loopback_utterance").size() - cut_before;
}

std::string audio_status(E2EClient& c) {
  const page_json s = c.page().eval("document.getElementById('audio-status').textContent");
  return s.is_string() ? s.get<std::string>() : std::string();
}

TEST(TeammateCaptions, TeammateSpeechIsCaptionedOnBothCapturePathsAndOwnSpeechIsNot) {
  QV_REQUIRE_E2E_SERVICES();
  const auto game_sink = E2EClient::device_index("qv_game", true);
  const auto game_monitor = E2EClient::loopback_index("qv_game.monitor");
  ASSERT_TRUE(game_sink && game_monitor) << "no qv_game in the audio device listing";
  FlowOptions o;
  o.config["loopback_device_index"] = nullptr;  // the per-process capture
  o.config["game_output_device_index"] = *game_sink;
  o.config["live_voice_caption_enabled"] = true;
  o.config["headphone_tts_enabled"] = true;
  o.limit_sec = 200;
  E2EClient client(o);
  Replies replies;
  client.server().set_translation_reply_with([&](const json& req) { return replies.answer(req); });
  const std::string first = client.speech_wav("en", "Enemy spotted near the bridge, rotate now.");
  const std::string second = client.speech_wav("en", "Two of them are pushing long, fall back.");

  client.run([&](E2EClient& c) {
    c.sign_in_through_page();
    c.set_running(true);
    ASSERT_TRUE(eventually([&] { return audio_status(c).find("İzole Loopback") != std::string::npos; }, 10))
        << "the per-process capture did not start: " << audio_status(c);
    c.focus_game();

    teammate_says(c, replies, first, "Enemy spotted near the bridge, rotate now.",
                  "Düşman köprünün yanında görüldü, hemen dönün.");
    EXPECT_EQ(own_line_spoken_into_game(c, "beni sol taraftan koruyun"), 0u)
        << "the per-process capture heard the client's own speech";

    // The team audio source chosen on the page: the game sink's monitor.
    c.hands().open_view("sound");
    const page_json label = c.page().eval(
        "(() => { const s = document.getElementById('dev-loopback'); s.value = '" + std::to_string(*game_monitor) +
        "'; s.dispatchEvent(new Event('change', {bubbles: true})); return s.selectedOptions[0].textContent; })()");
    EXPECT_NE(label.dump().find("qv_game"), std::string::npos) << "the page lists " << label.dump();
    ASSERT_TRUE(eventually(
        [&] {
          const std::string status = audio_status(c);
          return status.find("Oyun Sesi (Loopback): Dinleniyor [") == 0 && status.find("qv_game") != std::string::npos;
        },
        10))
        << "the device capture did not start: " << audio_status(c);
    c.focus_game();

    teammate_says(c, replies, second, "Two of them are pushing long, fall back.",
                  "İkisi uzundan geliyor, geri çekilin.");
    // The device hears everything on the sink; the echo gate and guards keep the own line out.
    replies.set_team(Replies::kOwnLine, "beni sol taraftan koruyun");
    own_line_spoken_into_game(c, "beni sol taraftan koruyun!");
    c.set_running(false);
  });
}

}  // namespace
}  // namespace qv::test::e2e
