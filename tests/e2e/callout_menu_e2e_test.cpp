// The callout menu over the game: the player presses "F7", the overlay shows the game's
// callouts, "1" picks the first one without reaching the game, and the callout is spoken into
// the cable and listed in the feed as a quick callout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "e2e/e2e_client.h"
#include "support/pulse_recorder.h"
#include "support/services.h"
#include "support/tone.h"

namespace qv::test::e2e {
namespace {

// Valorant's first built-in callout; English is the target, so it is sent as it stands.
const char* const kLabel = "🎯 Spike kuruluyor";
const char* const kPhrase = "They are planting the spike!";

bool menu_open(const OverlayProbe& overlay) { return overlay.shows("Rotasyon") && overlay.shows("Duman at"); }

TEST(CalloutMenu, F7OpensTheGameCalloutsAndOnePicksTheFirstIntoTheCable) {
  QV_REQUIRE_E2E_SERVICES();
  FlowOptions o;
  E2EClient client(o);

  client.run([&](E2EClient& c) {
    c.sign_in_through_page();
    c.focus_game();
    PulseMonitorRecorder cable("qv_cable.monitor");

    c.keys().tap(XK_F7);
    ASSERT_TRUE(eventually([&] { return menu_open(c.overlay()); }, 10)) << "the callout menu did not open";
    EXPECT_TRUE(c.overlay().shows(kLabel));

    const size_t before = c.game().key_strokes().size();
    c.keys().tap(XK_1);
    ASSERT_TRUE(eventually([&] { return !c.server().requests_to("/api/v2/tts").empty(); }, 15))
        << "the callout was not spoken";
    EXPECT_TRUE(eventually([&] { return !menu_open(c.overlay()); }, 5)) << "the menu stayed open after the pick";
    ASSERT_TRUE(eventually([&] { return !c.qa_events("tts_playback_end").empty(); }, 15)) << "the speech did not end";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto heard = cable.stop();

    // The digit went to the menu alone: the game saw neither its press nor its release.
    const auto strokes = c.game().key_strokes();
    for (size_t i = before; i < strokes.size(); ++i) {
      EXPECT_NE(strokes[i], "down 1") << "the game received the menu's key";
      EXPECT_NE(strokes[i], "up 1") << "the game received the menu's key";
    }

    const auto tts = c.server().requests_to("/api/v2/tts");
    ASSERT_EQ(tts.size(), 1u);
    const auto body = json::parse(tts[0].body, nullptr, false);
    EXPECT_EQ(body.value("text", std::string()), kPhrase);
    EXPECT_EQ(body.value("lang_code", std::string()), "en");
    EXPECT_TRUE(c.server().requests_to("/api/v2/translate").empty()) << "an English callout needs no translation";
    EXPECT_GT(tone_margin_db(heard, cable.sample_rate(), kOwnToneHz, kTeammateToneHz), 20.0)
        << "the callout's speech did not reach the cable";

    const auto feed = c.feed_items();
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed[0]["tag"], "Hızlı Callout");
    EXPECT_EQ(feed[0]["translated"], kPhrase);
    EXPECT_EQ(feed[0]["original"], kLabel);
    const auto delivered = c.qa_events("translation_delivered");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0]["data"].value("source_tag", std::string()), "Hızlı Callout");
  });
}

}  // namespace
}  // namespace qv::test::e2e
