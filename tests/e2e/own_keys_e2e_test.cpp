// The player's own provider keys, saved through the page into the keyring: the held voice key's
// take is transcribed and translated by Groq and spoken by OpenAI's voice, with those keys; the
// product's server is asked for neither, and the speech reaches the virtual cable.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/http.h"
#include "e2e/e2e_client.h"
#include "sound_core/tts_mp3_fixture.h"
#include "support/fake_http_server.h"
#include "support/fake_tts_vendors.h"
#include "support/pulse_recorder.h"
#include "support/tone.h"

namespace qv::test::e2e {
namespace {

// Made once and shared, so the certificates both fake servers present belong to the same authority
// file that the two routes are given.
const TestCertificates& provider_certificates() {
  static const TestCertificates certs({"api.groq.com", kOpenAiHost, kAzureTestHost, kGoogleTtsHost});
  return certs;
}

TEST(OwnKeys, KeysSavedInThePageCarryTheTakeToGroqAndTheSpeechToTheVendor) {
  QV_REQUIRE_E2E_SERVICES();
  FlowOptions o;
  o.config["translation_engine"] = "byok_direct";
  E2EClient client(o);
  const std::string groq_key = "gsk_e2e_live_0123456789";
  const std::string openai_key = "sk-e2e-openai-9876543210";
  // Registered before the run, so the checks after the flow look for both keys in the files and
  // the page.
  client.add_secret(groq_key);
  client.add_secret(openai_key);
  const std::string translation = "come from the right side";

  FakeHttpServer groq(FakeHttpServer::Scheme::https, &provider_certificates());
  groq.reply("POST", "/openai/v1/audio/transcriptions", 200, R"({"text": "sağ taraftan gelin"})", "application/json");
  // The nested braces build an object whose choices is an array holding one object with a message;
  // dropping a pair would change that shape.
  groq.reply("POST", "/openai/v1/chat/completions", 200,
             json{{"choices", {{{"message", {{"content", translation}}}}}}}.dump(), "application/json");
  FakeHttpServer vendor(FakeHttpServer::Scheme::https, &provider_certificates());
  vendor.reply("POST", "/v1/audio/speech", 200, qv::sound_core::test::make_mp3(kOwnToneHz, 1.2, 24000, 0.5),
               "audio/mpeg");
  // Both routes are declared after the servers they lead to, so they are taken down while those
  // servers still exist.
  qv::http::ScopedTestRouting groq_route("api.groq.com", 443, groq.port(), provider_certificates().ca_file());
  VendorRouting vendor_route(vendor, nullptr, provider_certificates().ca_file());
  const std::string speech = client.speech_wav("tr", "Sağ taraftan gelin, ben buradayım.");

  client.run([&](E2EClient& c) {
    c.sign_in_through_page();
    c.hands().open_view("advanced");
    for (const auto& [provider, key] : {std::pair{std::string("groq"), groq_key}, std::pair{std::string("openai"), openai_key}}) {
      // The count is taken before the click, so the second key waits for a new call and is not
      // satisfied by the first key's: with one call already made, it waits for two.
      const size_t saved = c.page().calls_of("save_api_key").size();
      c.hands().type("#key-" + provider, key);
      c.hands().click("#btn-key-save-" + provider);
      ASSERT_TRUE(c.page().wait_calls("save_api_key", saved + 1)) << provider << " was not saved";
    }

    // Typing and clicking moved the focus to the page; the voice key is meant to be pressed with
    // the game in front.
    c.focus_game();
    // Recording begins before the key goes down, so the start of the speech cannot be missed.
    PulseMonitorRecorder cable("qv_cable.monitor");
    c.keys().key(XK_m, true);
    // The key is held 400 ms before the speech and 300 ms after it, which leaves a margin so that
    // neither end of the sentence is cut off.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(E2EClient::play_into_mic(speech));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.keys().key(XK_m, false);
    ASSERT_TRUE(eventually([&] { return c.qa_events("tts_playback_end").size() == 1; }, 30)) << "nothing was spoken";
    // Lets the last of the sound reach the recorder before it stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto on_cable = cable.stop();

    const auto to_groq = groq.requests();
    // Exactly two requests, in order: the take is transcribed first, then its text is translated.
    // Stopping here on another count keeps the indexing below within range.
    ASSERT_EQ(to_groq.size(), 2u);
    EXPECT_EQ(to_groq[0].path, "/openai/v1/audio/transcriptions");
    EXPECT_EQ(to_groq[1].path, "/openai/v1/chat/completions");
    for (const auto& r : to_groq) EXPECT_EQ(r.header("Authorization"), "Bearer " + groq_key);
    const auto to_vendor = vendor.requests();
    ASSERT_EQ(to_vendor.size(), 1u);
    EXPECT_EQ(to_vendor[0].path, "/v1/audio/speech");
    EXPECT_EQ(to_vendor[0].header("Authorization"), "Bearer " + openai_key);
    // The speech request must carry Groq's translation, which ties the two providers' steps
    // together.
    EXPECT_NE(to_vendor[0].body.find(translation), std::string::npos);
    EXPECT_TRUE(c.server().requests_to("/api/v2/translate").empty());
    EXPECT_TRUE(c.server().requests_to("/api/v2/tts").empty());
    // The own tone is 1000 Hz and the teammates' 1600 Hz, so the recording shows which voice
    // reached the cable.
    EXPECT_TRUE(tone_span(on_cable, cable.sample_rate(), kOwnToneHz, kTeammateToneHz)) << "no speech on qv_cable";
    const auto feed = c.feed_items();
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed[0]["translated"], translation);

    // The shared test keyring keeps no key of this flow.
    c.hands().open_view("advanced");
    // A failed deletion is only noted, not fatal, so the second key is still removed when the
    // first one fails.
    for (const char* provider : {"groq", "openai"}) {
      const size_t deleted = c.page().calls_of("delete_api_key").size();
      c.hands().click(std::string("#btn-key-del-") + provider);
      EXPECT_TRUE(c.page().wait_calls("delete_api_key", deleted + 1));
    }
  });
}

}  // namespace
}  // namespace qv::test::e2e
