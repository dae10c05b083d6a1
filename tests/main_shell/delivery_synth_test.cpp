// Who speaks a line: the route chosen from the engine, the stored keys and the session; the
// own-key route over HTTPS to a fake api.openai.com; the server route reading the session when
// it runs; the credential store's failures.
#include <gtest/gtest.h>

#include "delivery_rig.h"
#include "relay_kit/api_bridge.h"
#include "relay_kit/errors.h"
#include "support/fake_product_server.h"
#include "support/fake_tts_vendors.h"

namespace {

using qv::json;
using qv::test::DeliveryRig;
using qv::test::FakeHttpServer;
using qv::test::FakeProductServer;
using qv::test::RecordedRequest;
using P = qv::test::BridgeTestPeer;

// The fake vendor and the product server answer with different bytes, so the bytes a synthesizer
// returns tell which route it took. Neither answer has to be real audio.
class SpeechChoice : public ::testing::Test {
 protected:
  SpeechChoice() {
    openai_.on("POST", "/v1/audio/speech", [](const RecordedRequest&, httplib::Response& res) {
      res.status = 200;
      res.set_content("OWN-KEY-MP3", "audio/mpeg");
    });
    server_.set_tts_audio("SERVER-MP3");
    server_.add_user("ada@example.com", "parola-123");
    token_ = server_.open_session("ada@example.com").first;
  }
  std::unique_ptr<DeliveryRig> rig() {
    const std::string url = server_.base_url();
    // The address is captured by value because the local string ends with this function, while the
    // bridge options keep their own copy.
    return std::make_unique<DeliveryRig>(true, [url](qv::main_shell::BridgeOptions& o) { o.server_url = url; });
  }
  // Signed in on an enrolled device, as the server's paid routes want.
  void sign_in(DeliveryRig& r) {
    r.sign_in(token_);
    P::api_bridge(*r.b)->enroll_device(token_, P::device_identity(*r.b).load(), "QV WebView2");
  }
  std::vector<json> openai_bodies() const {
    std::vector<json> out;
    for (const auto& r : openai_.requests()) out.push_back(json::parse(r.body));
    return out;
  }

  // Order matters: routing_ is built from openai_, so it must be declared after it, and it is then
  // destroyed before the server it refers to.
  FakeHttpServer openai_{FakeHttpServer::Scheme::https, &qv::test::vendor_certificates()};
  qv::test::VendorRouting routing_{openai_};
  FakeProductServer server_;
  std::string token_;
};

TEST_F(SpeechChoice, RouteByEngineKeysAndSession) {
  struct Case {
    const char* engine;
    const char* keys;  // "openai", "groq", ""
    bool signed_in;
    const char* route;  // bytes spoken, "" for no synthesizer
  };
  std::vector<Case> cases;
  // The spellings in capitals and with a leading space show that the engine name is matched
  // exactly: both behave like pro_cloud, even with an OpenAI key stored.
  for (const char* engine : {"byok_direct", "BYOK_DIRECT", " byok_direct", "pro_cloud"}) {
    for (const char* keys : {"openai", "groq", ""}) {
      for (bool signed_in : {true, false}) {
        // Of the 4 x 3 x 2 = 24 cases, two take the own-key route, signed in or out. The other 22
        // depend on the session alone: 11 speak through the server and 11 get no synthesizer. A
        // groq key counts as no key here, so byok_direct with groq gives SERVER-MP3 when signed in
        // and nothing when signed out.
        const bool own = std::string(engine) == "byok_direct" && std::string(keys) == "openai";
        cases.push_back({engine, keys, signed_in, own ? "OWN-KEY-MP3" : signed_in ? "SERVER-MP3" : ""});
      }
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + "/" + c.keys + (c.signed_in ? "/in" : "/out"));
    // Each case gets its own rig, so no stored key or session is carried over from the case
    // before.
    auto r = rig();
    r->settings(json{{"translation_engine", c.engine}});
    if (*c.keys) r->store_key(c.keys, "sk-test-key");
    if (c.signed_in) sign_in(*r);
    const qv::sound_core::TtsSynthesizer synth = r->b->_build_commercial_tts_synthesizer();
    if (!*c.route) {
      EXPECT_FALSE(synth);
      continue;
    }
    ASSERT_TRUE(synth);
    EXPECT_EQ(synth("Hallo zusammen", "de"), c.route);
  }
}

TEST_F(SpeechChoice, OwnKeyVoicesAndTheKeyRead) {
  // The gender is trimmed and its case ignored, so " Female " picks nova; "auto" ends up with
  // onyx.
  for (const char* gender : {" Female ", "auto"}) {
    auto r = rig();
    r->settings(json{{"translation_engine", "byok_direct"}, {"tts_voice_gender", gender}});
    r->store_key("openai", "sk-own-123");
    const auto synth = r->b->_build_commercial_tts_synthesizer();
    ASSERT_TRUE(synth);
    EXPECT_EQ(synth("Merhaba", "tr"), "OWN-KEY-MP3");
  }
  // Each pass of the loop sends one request, so body 0 belongs to " Female " and body 1 to "auto".
  const auto bodies = openai_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["voice"], "nova");
  EXPECT_EQ(bodies[1]["voice"], "onyx");
  EXPECT_EQ(openai_.requests()[0].header("Authorization"), "Bearer sk-own-123");

  // The key gone between the two reads: no synthesizer, the server not tried although signed in.
  struct Vanishing : qv::test::FakeCredentialFacility {
    qv::win::BOOL read(qv::win::LPCWSTR target, qv::win::DWORD type, qv::win::DWORD flags,
                       qv::win::CREDENTIALW** out) override {
      // The base read fills the result first and the entry is removed after it, so one read
      // succeeds and the next finds nothing.
      const qv::win::BOOL ok = FakeCredentialFacility::read(target, type, flags, out);
      remove(target, type, 0);
      return ok;
    }
  } vanishing;
  auto r = rig();
  // Declared after both the rig and the store it points to, so the override ends before either of
  // them is destroyed.
  qv::win::ScopedCredentialOverride use(vanishing);
  r->settings(json{{"translation_engine", "byok_direct"}});
  r->store_key("openai", "sk-own-123");
  // The session is there on purpose: without it, an empty synthesizer could just mean that nobody
  // was signed in.
  r->sign_in(token_);
  EXPECT_FALSE(r->b->_build_commercial_tts_synthesizer());
}

TEST_F(SpeechChoice, StoreFailuresEndTheDelivery) {
  {
    // A key of blanks (written by other means) reaches the adapter, which refuses it.
    auto r = rig();
    r->settings(json{{"translation_engine", "byok_direct"}});
    // Put straight into the store, three bytes of blanks count as a stored key, so the own-key
    // route is chosen. The exception then leaves the delivery itself, and the page has been sent
    // no script by that time.
    r->creds.plant("QV_Orvanta_BYOK:openai", std::string("   "), 3);
    EXPECT_THROW(r->b->_deliver_translation("SEN", "Selam", "Hi", "Bulut AI"), std::invalid_argument);
    EXPECT_TRUE(r->window->scripts().empty());
  }
  {
    auto r = rig();
    r->settings(json{{"translation_engine", "byok_direct"}});
    // A read that fails is not taken for a missing key: the delivery throws instead of carrying on
    // without speech, and no delivered event is logged.
    r->creds.fail_read = 1783;
    EXPECT_THROW(r->b->_deliver_translation("SEN", "Selam", "Hi", "Bulut AI"), qv::own_keys::CredentialStoreError);
    EXPECT_TRUE(r->window->scripts().empty());
    EXPECT_TRUE(r->qa_events("translation_delivered").empty());
  }
}

TEST_F(SpeechChoice, ServerRouteReadsTheSessionWhenItSpeaks) {
  auto r = rig();
  r->settings(json{{"tts_voice_gender", "FEMALE"}, {"target_lang", "en"}, {"game_output_device_index", 2}});
  sign_in(*r);
  r->b->_deliver_translation("SEN", "Selam", "Hi", "Bulut AI");
  ASSERT_EQ(r->jobs().size(), 1u);
  // The rig holds the job instead of playing it, so the test decides when the line is spoken and
  // can change the session in between.
  const auto job = r->jobs()[0];
  EXPECT_EQ(job.synthesizer("Hi", job.lang_code), "SERVER-MP3");
  const auto sent = server_.requests_to("/api/v2/tts");
  ASSERT_EQ(sent.size(), 1u);
  // The stored "FEMALE" goes out in lower case, and the language code comes from target_lang
  // through the job.
  EXPECT_EQ(json::parse(sent[0].body), (json{{"text", "Hi"}, {"lang_code", "en"}, {"voice_gender", "female"}}));

  // Signed out after the delivery: the empty token goes out, the refusal is logged and toasted.
  P::session_token(*r->b).store("");
  // This is the same synthesizer that worked a moment ago, so the 401 shows that the token is read
  // at each call and not kept from when the job was made.
  try {
    job.synthesizer("Hi", job.lang_code);
    ADD_FAILURE() << "a refused request must raise";
  } catch (const qv::relay_kit::ApiClientError& e) {
    EXPECT_EQ(e.status_code(), 401);
    // The test hands the error text to the job's own handler, which writes the log line and sends
    // the toast.
    job.on_error(e.what());
  }
  bool logged = false;
  for (const auto& line : r->b->_recent_events_copy()) logged |= line.find("Sesli okuma (TTS) hatası: ") != std::string::npos;
  EXPECT_TRUE(logged);
  ASSERT_FALSE(r->window->scripts().empty());
  // The delivery sends scripts of its own, so the toast is looked for in the last one. Finding the
  // text at position 0 makes this a prefix check that leaves the error's wording open.
  EXPECT_EQ(r->window->scripts().back().rfind("window.__qvShowToast && window.__qvShowToast(\"TTS uyarısı: ", 0), 0u);
}

}  // namespace
