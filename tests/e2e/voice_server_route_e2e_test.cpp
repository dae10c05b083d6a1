// The voice push-to-talk over the product's server: held "M" over Turkish speech becomes one
// signed translation request carrying the take, one speech request, the speech on the virtual
// cable (and the headphone copy, never the game's output) while the game's own push-to-talk key
// is held, and the line in the feed, the overlay and the clipboard. The second flow shows the
// line as the banner subtitle for as long as it is spoken.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/crypto.h"
#include "e2e/e2e_client.h"
#include "support/fake_bridge_ports.h"
#include "support/pulse_recorder.h"
#include "support/tone.h"

namespace qv::test::e2e {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

struct Hold {
  double down = 0, up = 0;
};

// Holds the voice key over the speech: the stream runs before the speech starts and a little after.
Hold hold_voice_key_over(E2EClient& c, const std::string& wav) {
  Hold h;
  h.down = seconds_now();
  c.keys().key(XK_m, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(E2EClient::play_into_mic(wav));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  c.keys().key(XK_m, false);
  h.up = seconds_now();
  return h;
}

// The strokes the game got after `from`, without the player's own (auto-repeated) "M".
std::vector<std::pair<std::string, double>> game_strokes_since(E2EClient& c, size_t from) {
  const auto keys = c.game().key_strokes();
  const auto times = c.game().key_stroke_times();
  std::vector<std::pair<std::string, double>> out;
  for (size_t i = from; i < keys.size() && i < times.size(); ++i) {
    if (keys[i] != "down m" && keys[i] != "up m") out.emplace_back(keys[i], times[i]);
  }
  return out;
}

TEST(VoiceServerRoute, HeldVoiceKeyIsTranslatedSignedAndSpokenOnTheCableWithTheGameKeyHeld) {
  QV_REQUIRE_E2E_SERVICES();
  FlowOptions o;
  o.consents = false;  // given through the page below
  o.config["mic_clarity_boost"] = false;
  o.config["monitor_headphone"] = true;
  E2EClient client(o);
  client.server().require_device_proof(true);
  const std::string translation = "rotate to site B now";
  client.server().queue_translation_reply({{"transcript", "şimdi B bölgesine dönün"}, {"translated_text", translation}});
  const std::string speech_path = client.speech_wav("tr", "Şimdi B bölgesine dönün, hemen acele edin arkadaşlar.");
  std::ifstream speech_in(speech_path, std::ios::binary);
  const auto source = read_wav(std::string((std::istreambuf_iterator<char>(speech_in)), std::istreambuf_iterator<char>()));
  ASSERT_TRUE(source);

  client.run([&](E2EClient& c) {
    using P = BridgeTestPeer;
    c.sign_in_through_page();
    // The first press asks for the voice consent in the page.
    c.keys().tap(XK_m);
    c.hands().click("#dlg-accept");
    ASSERT_TRUE(eventually([&] { return P::voice_consent_accepted(c.bridge()).load(); }, 10)) << "no voice consent";
    // Automatic push-to-talk: the advanced suite is unlocked by its dialog with the first switch.
    c.hands().open_view("advanced");
    c.hands().click("#adv-auto_ptt");
    c.hands().click("#dlg-accept");
    ASSERT_TRUE(eventually([&] { return P::_advanced_states(c.bridge()).get()->value("auto_ptt", false); }, 10))
        << "auto_ptt did not switch on";
    EXPECT_FALSE(c.server().consents().empty());

    c.focus_game();
    const size_t strokes_before = c.game().key_strokes().size();
    PulseMonitorRecorder cable("qv_cable.monitor"), headphones("qv_headphones.monitor"), game_out("qv_game.monitor");
    const double rec_start = seconds_now();
    const Hold hold = hold_voice_key_over(c, speech_path);

    ASSERT_TRUE(eventually([&] { return c.qa_events("tts_playback_end").size() == 1; }, 30)) << "nothing was spoken";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the key's release and the tail
    const auto on_cable = cable.stop(), on_headphones = headphones.stop(), on_game = game_out.stop();

    // One signed request with the take as mono PCM16 WAV, the length of the hold, the speech in it.
    const auto translate = c.server().requests_to("/api/v2/translate");
    ASSERT_EQ(translate.size(), 1u);
    EXPECT_FALSE(translate[0].header("X-Device-Proof").empty());
    const json body = json::parse(translate[0].body);
    EXPECT_EQ(body.value("source_lang", ""), "tr");
    EXPECT_EQ(body.value("target_lang", ""), "en");
    const auto take = read_wav(qv::base64_decode(body.value("audio_b64", "")));
    ASSERT_TRUE(take) << "the take is no WAV";
    EXPECT_EQ(take->channels, 1);
    EXPECT_EQ(take->subformat, SF_FORMAT_PCM_16);
    EXPECT_NEAR(take->seconds(), hold.up - hold.down, 0.3);
    EXPECT_GE(peak_correlation(take->samples, take->rate, source->samples, source->rate, take->seconds()), 0.8);

    const auto tts = c.server().requests_to("/api/v2/tts");
    ASSERT_EQ(tts.size(), 1u);
    EXPECT_EQ(json::parse(tts[0].body).value("text", ""), translation);

    // The own line's tone on the cable and the headphones, not on the game's output.
    const auto cable_tone = tone_span(on_cable, cable.sample_rate(), kOwnToneHz, kTeammateToneHz);
    ASSERT_TRUE(cable_tone) << "no tone on qv_cable";
    EXPECT_TRUE(tone_span(on_headphones, headphones.sample_rate(), kOwnToneHz, kTeammateToneHz)) << "no headphone copy";
    EXPECT_FALSE(tone_span(on_game, game_out.sample_rate(), kOwnToneHz, kTeammateToneHz)) << "speech on qv_game";

    // One press of the game's key before the tone, its release after it.
    const auto strokes = game_strokes_since(c, strokes_before);
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_EQ(strokes[0].first, "down v");
    EXPECT_EQ(strokes[1].first, "up v");
    EXPECT_LT(strokes[0].second, rec_start + cable_tone->first);
    EXPECT_GT(strokes[1].second, rec_start + cable_tone->second);

    const auto feed = c.feed_items();
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed[0]["translated"], translation);
    EXPECT_TRUE(c.overlay().wait_shows(translation));
    const std::string panel = c.overlay().panel_text();
    const size_t at = panel.find(translation);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(panel.find(translation, at + 1), std::string::npos) << "the line is in the panel twice";
    EXPECT_EQ(read_clipboard().value_or(""), translation);
    EXPECT_EQ(c.qa_events("translation_delivered").size(), 1u);
    // The bundle a user would send joins the files the secret check reads.
    EXPECT_FALSE(c.export_diagnostics_through_page().empty());
  });
}

TEST(VoiceServerRoute, BannerSubtitleShowsWhileTheLineIsSpokenAndGoesAfter) {
  QV_REQUIRE_E2E_SERVICES();
  FlowOptions o;
  o.config["overlay_mode"] = "hud_banner";
  E2EClient client(o);
  const std::string translation = "hold the long corner";
  client.server().queue_translation_reply({{"transcript", "uzun köşeyi tutun"}, {"translated_text", translation}});
  const std::string speech = client.speech_wav("tr", "Uzun köşeyi tutun, ben geliyorum.");

  client.run([&](E2EClient& c) {
    c.sign_in_through_page();
    c.focus_game();
    hold_voice_key_over(c, speech);
    ASSERT_TRUE(eventually([&] { return !c.server().requests_to("/api/v2/tts").empty(); }, 20)) << "nothing to speak";

    bool shown_while_spoken = false;
    const auto playing = [&] { return !c.qa_events("tts_playback_start").empty() && c.qa_events("tts_playback_end").empty(); };
    ASSERT_TRUE(eventually([&] {
      if (playing() && c.overlay().shows(translation)) shown_while_spoken = true;
      return !c.qa_events("tts_playback_end").empty();
    }, 20)) << "the speech did not end";
    const auto ended = Clock::now();
    EXPECT_TRUE(shown_while_spoken) << "no banner subtitle while the line was spoken";
    std::this_thread::sleep_until(ended + std::chrono::milliseconds(2100));
    EXPECT_TRUE(c.overlay().wait_shows(translation, false, 0.3)) << "the banner subtitle stayed";
    // The banner carries the line; the panel stays hidden in this mode.
    for (const auto& w : c.overlay().windows()) {
      if (!w.mapped) continue;
      for (const auto& t : w.texts) EXPECT_EQ(t.find("QV PARLIVO"), std::string::npos) << "the panel shows: " << t;
    }
  });
}

}  // namespace
}  // namespace qv::test::e2e
