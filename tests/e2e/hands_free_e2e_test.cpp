// Hands-free listening switched on in the page: one spoken sentence becomes one own line, and
// ten seconds of silence afterwards become none.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/daemon.h"
#include "e2e/e2e_client.h"

namespace qv::test::e2e {
namespace {

// The recognizer's side is scripted: the fake server answers the one expected request with a fixed
// transcript and translation. The test therefore checks how many requests the speech causes, not
// how well it is understood.
TEST(HandsFree, OneSentenceIsOneOwnLineAndSilenceIsNone) {
  QV_REQUIRE_E2E_SERVICES();
  FlowOptions o;
  o.config["mic_activation_mode"] = "vad";
  E2EClient client(o);
  const std::string translation = "they are coming through the mid";
  client.server().queue_translation_reply({{"transcript", "ortadan geliyorlar"}, {"translated_text", translation}});
  // The commas make short pauses in the speech, so a detector that cut at each pause would send
  // more than one request.
  const std::string speech = client.speech_wav("tr", "Dikkat edin, ortadan geliyorlar, hepsi birlikte.");

  client.run([&](E2EClient& c) {
    c.sign_in_through_page();
    c.set_running(true);
    // Speech played before the listening thread exists would go unheard, so the flow waits up to
    // 10 s for it by name.
    ASSERT_TRUE(eventually([] {
      const auto names = qv::running_daemon_names();
      return std::find(names.begin(), names.end(), "qv-mic-vad") != names.end();
    }, 10)) << "hands-free listening did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the detector has heard the room first
    ASSERT_TRUE(E2EClient::play_into_mic(speech));
    ASSERT_TRUE(eventually([&] { return c.feed_items().size() == 1; }, 20)) << "the sentence gave no line";
    const auto feed = c.feed_items();
    EXPECT_EQ(feed[0]["translated"], translation);
    // One feed line alone would not rule out a second request whose answer is still on its way.
    EXPECT_EQ(c.server().requests_to("/api/v2/translate").size(), 1u);

    std::this_thread::sleep_for(std::chrono::seconds(10));
    EXPECT_EQ(c.server().requests_to("/api/v2/translate").size(), 1u) << "silence was sent for translation";
    EXPECT_EQ(c.feed_items().size(), 1u);
    EXPECT_EQ(c.qa_events("translation_delivered").size(), 1u);
  });
}

}  // namespace
}  // namespace qv::test::e2e
