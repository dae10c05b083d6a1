// The chat push-to-talk with automatic chat typing: the player holds "N" over Turkish speech,
// the server's translation is typed into the focused game's team chat and nothing is spoken.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/e2e_client.h"
#include "support/pulse_recorder.h"
#include "support/tone.h"

namespace qv::test::e2e {
namespace {

TEST(ChatTyping, ChatKeyTakeIsTypedIntoTheGameTeamChatAndNotSpoken) {
  QV_REQUIRE_E2E_SERVICES();
  FlowOptions o;
  o.config["advanced_states"] = {{"auto_chat", true}, {"auto_ptt", false}, {"screen_read", false}, {"voice_troll", false}};
  E2EClient client(o);
  const std::string translation = "push B with me now";
  client.server().queue_translation_reply({{"transcript", "benimle şimdi B bölgesine girin"}, {"translated_text", translation}});
  const std::string speech = client.speech_wav("tr", "Benimle şimdi B bölgesine girin, hemen.");

  client.run([&](E2EClient& c) {
    c.sign_in_through_page();
    c.focus_game();
    PulseMonitorRecorder cable("qv_cable.monitor");
    c.keys().key(XK_n, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the take's stream runs before the speech
    ASSERT_TRUE(E2EClient::play_into_mic(speech));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.keys().key(XK_n, false);

    ASSERT_TRUE(eventually([&] { return !c.server().requests_to("/api/v2/translate").empty(); }, 15))
        << "no translation request";
    const auto typed_all = [&] {
      const auto k = c.game().key_strokes();
      return !k.empty() && k.back() == "up Return";
    };
    ASSERT_TRUE(eventually(typed_all, 15)) << "the game chat got no Return";
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // anything further would arrive by now
    const auto heard = cable.stop();

    EXPECT_EQ(c.server().requests_to("/api/v2/translate").size(), 1u);
    EXPECT_TRUE(c.server().requests_to("/api/v2/tts").empty());
    EXPECT_LT(rms(heard), 50.0) << "the cable carried sound";

    // The player's own held "N" reaches the game as well, repeated while held (the hotkey
    // does not take it away); the chat typing follows it.
    auto strokes = c.game().key_strokes();
    size_t lead = 0;
    while (lead < strokes.size() && (strokes[lead] == "down n" || strokes[lead] == "up n")) ++lead;
    strokes.erase(strokes.begin(), strokes.begin() + static_cast<long>(lead));
    std::string typed = c.game().typed_text();
    typed.erase(0, typed.find_first_not_of('n'));
    ASSERT_GE(strokes.size(), 4u);
    EXPECT_EQ(strokes[0], "down y");
    EXPECT_EQ(strokes[1], "up y");
    EXPECT_EQ(strokes[strokes.size() - 2], "down Return");
    EXPECT_EQ(typed, "y" + translation);

    const auto feed = c.feed_items();
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed[0]["translated"], translation);
    EXPECT_TRUE(c.overlay().wait_shows(translation));
    EXPECT_EQ(c.qa_events("translation_delivered").size(), 1u);
  });
}

}  // namespace
}  // namespace qv::test::e2e
