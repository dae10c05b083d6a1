// Delivered lines spoken on the test sound server: the player's own line on the virtual cable
// and the headphones, a teammate's on the headphones only; the echo gate opens once around the
// speech and closes after its tail.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/clock.h"
#include "delivery_rig.h"
#include "sound_core/audio_devices.h"
#include "sound_core/tts_mp3_fixture.h"
#include "support/fake_product_server.h"
#include "support/pulse_recorder.h"
#include "support/services.h"
#include "support/tone.h"

namespace {

using qv::json;
using qv::test::DeliveryRig;
using qv::test::PulseMonitorRecorder;
using P = qv::test::BridgeTestPeer;

// Takes the first device of that name with at least one output channel, so an input-only entry
// with the same name is passed over. With no match it gives nullopt, which the test turns into a
// fatal assertion before it uses the index.
std::optional<int> output_index(const std::string& name) {
  for (const auto& d : qv::sound_core::audio_backend().devices()) {
    if (d.name == name && d.max_output_channels > 0) return d.index;
  }
  return std::nullopt;
}

// What the two monitors picked up during one line. The margins set the tone at 440 against 1000,
// so a loud recording of something else does not pass for speech.
struct Heard {
  double cable_rms, headphones_rms, headphones_margin_db, cable_margin_db;
};

TEST(DeliverySpeechAudio, OwnLineOnCableAndHeadphonesTeammateLineOnHeadphonesOnly) {
  QV_REQUIRE_SERVICE("audio");
  const auto cable = output_index("qv_cable");
  ASSERT_TRUE(cable) << "qv_cable is not among the outputs";

  qv::test::FakeProductServer server;
  // The server's speech is a plain tone at 440, the same frequency speak looks for in both
  // recordings.
  server.set_tts_audio(qv::sound_core::test::make_mp3(440.0, 0.6, 24000, 0.5));
  server.add_user("ada@example.com", "parola-123");
  const std::string token = server.open_session("ada@example.com").first;

  qv::sound_core::LiveAudioCaptureEngine::Options o;
  o.ring_buffer = std::make_shared<qv::relay_kit::AudioRingBuffer>(1024);
  auto engine = qv::sound_core::LiveAudioCaptureEngine::create(std::move(o));
  // The bridge's engine factory returns this port, so the gate the test asks about below belongs
  // to the engine the bridge works with.
  auto port = std::make_shared<qv::test::RealEnginePort>(engine);
  const std::string url = server.base_url();
  DeliveryRig rig(false, [&](qv::main_shell::BridgeOptions& opt) {
    opt.server_url = url;
    opt.ports.make_audio_engine = [port](auto, auto) -> std::shared_ptr<qv::sound_core::CaptureEnginePort> {
      return port;
    };
  });
  rig.sign_in(token);
  P::api_bridge(*rig.b)->enroll_device(token, P::device_identity(*rig.b).load(), "QV WebView2");
  rig.settings(json{{"game_output_device_index", *cable}, {"monitor_headphone", true}, {"game_volume", 100},
                    {"headphone_volume", 100}, {"source_lang", "tr"}, {"target_lang", "en"}});

  const auto speak = [&](const char* prefix) {
    // Both recorders exist before the line is delivered, so the start of the speech is not lost.
    PulseMonitorRecorder on_cable("qv_cable.monitor"), on_headphones("qv_headphones.monitor");
    rig.b->_deliver_translation(prefix, "Selam", "Hello there", "Bulut AI");
    EXPECT_TRUE(qv::sound_core::wait_tts_queue_idle(15.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the tail reaches the monitors
    const auto c = on_cable.stop(), h = on_headphones.stop();
    // Heard is filled by position: the headphones margin comes before the cable margin, unlike the
    // two levels.
    return Heard{qv::test::rms(c), qv::test::rms(h), qv::test::tone_margin_db(h, on_headphones.sample_rate(), 440, 1000),
                 qv::test::tone_margin_db(c, on_cable.sample_rate(), 440, 1000)};
  };

  const Heard own = speak("SEN");
  EXPECT_GT(own.cable_rms, 1000.0);
  EXPECT_GT(own.cable_margin_db, 30.0);
  EXPECT_GT(own.headphones_rms, 1000.0);
  EXPECT_GT(own.headphones_margin_db, 30.0);
  EXPECT_EQ(rig.qa_events("tts_playback_start").size(), 1u);
  EXPECT_EQ(rig.qa_events("tts_playback_end").size(), 1u);
  // The gate is asked about a moment 0.39 s ahead, not the present. The 300 ms pause in speak has
  // already passed since the queue went idle.
  EXPECT_FALSE(engine->is_tts_gate_active(qv::monotonic_now() + 0.39));

  const Heard team = speak("TAKIM");
  // The cable has to stay near silence here, under 50 where the player's own line had to exceed
  // 1000. Its tone margin is not checked, as near silence holds no tone to measure.
  EXPECT_LT(team.cable_rms, 50.0);
  EXPECT_GT(team.headphones_rms, 1000.0);
  EXPECT_GT(team.headphones_margin_db, 30.0);
  // The rig's event log still holds the first line's pair, so a total of two means one start and
  // one end for this line.
  EXPECT_EQ(rig.qa_events("tts_playback_start").size(), 2u);
  EXPECT_EQ(rig.qa_events("tts_playback_end").size(), 2u);
  EXPECT_FALSE(engine->is_tts_gate_active(qv::monotonic_now() + 0.39));
  for (const auto& line : rig.b->_recent_events_copy()) EXPECT_EQ(line.find("TTS) hatası"), std::string::npos) << line;
}

}  // namespace
