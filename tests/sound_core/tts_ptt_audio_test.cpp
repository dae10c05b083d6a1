// Speech on the game device with the game's push-to-talk key, on the test display and sound
// server: the focused window gets the key once down and once up, the tone reaches the cable
// sink, and the client's own hotkey on the same key, kept quiet by the engine's synthetic-key
// marks, passes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relay_kit/ring_buffer.h"
#include "sound_core/audio_devices.h"
#include "sound_core/capture_engine.h"
#include "sound_core/input_facility.h"
#include "sound_core/input_send.h"
#include "sound_core/tts_mp3_fixture.h"
#include "sound_core/tts_playback.h"
#include "support/pulse_recorder.h"
#include "support/services.h"
#include "support/tone.h"
#include "support/hotkey_x11_keys.h"  // Xlib after gtest

#include <X11/keysym.h>

namespace qv::sound_core {
namespace {

using qv::test::wait_until;

std::optional<int> output_index(const std::string& name) {
  for (const auto& d : audio_backend().devices()) {
    if (d.name == name && d.max_output_channels > 0) return d.index;
  }
  return std::nullopt;
}

// What reached the client's side: hotkey events, hotkey callbacks and the playback's key marks.
class Seen {
 public:
  void add(std::vector<std::string>& to, std::string what) {
    std::lock_guard<std::mutex> lock(mu_);
    to.push_back(std::move(what));
  }
  std::vector<std::string> get(const std::vector<std::string>& from) {
    std::lock_guard<std::mutex> lock(mu_);
    return from;
  }
  std::vector<std::string> events, callbacks, marks, errors;

 private:
  std::mutex mu_;
};

class TtsPttAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    LiveAudioCaptureEngine::Options o;
    o.ring_buffer = std::make_shared<relay_kit::AudioRingBuffer>(1024);
    o.on_hotkey_event = [seen = seen_](const std::string& a, const std::string& k, const std::string& s) {
      seen->add(seen->events, a + " " + k + " " + s);
    };
    engine_ = LiveAudioCaptureEngine::create(std::move(o));
  }
  void TearDown() override {
    if (engine_) engine_->_stop_hotkey_dispatcher();
  }

  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::shared_ptr<LiveAudioCaptureEngine> engine_;
};

TEST_F(TtsPttAudio, TheGameKeyGoesToTheWindowOnceTheToneReachesTheCableAndTheHotkeyStaysQuiet) {
  QV_REQUIRE_SERVICE("audio");
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  const auto cable = output_index("qv_cable");
  ASSERT_TRUE(cable) << "qv_cable is not among the outputs";

  ScopedKeyboardFacility facility(qv::win::make_x11_keyboard_hook_library());
  const auto seen = seen_;
  const std::map<std::string, std::function<void()>> callbacks = {
      {"on_ptt_down", [seen] { seen->add(seen->callbacks, "on_ptt_down"); }},
      {"on_ptt_up", [seen] { seen->add(seen->callbacks, "on_ptt_up"); }},
  };
  ASSERT_TRUE(engine_->register_dynamic_hotkeys({{"hotkey_voice_game", "v"}}, callbacks));

  // The key is held for about a second; the input layer keeps the X server from repeating it.
  qv::test::KeyWindow window;
  const std::string mp3 = test::make_mp3(440.0, 0.6, 24000, 0.5);
  qv::test::PulseMonitorRecorder on_cable("qv_cable.monitor");

  TtsPlaybackJob job;
  job.text = "merhaba";
  job.synthesizer = [mp3](const std::string&, const std::string&) { return mp3; };
  job.game_device_index = cable;
  job.game_volume = 1.0;
  job.monitor_headphone = false;
  job.auto_ptt_key = " V ";
  const std::weak_ptr<LiveAudioCaptureEngine> engine = engine_;
  job.on_synthetic_key_start = [engine, seen](const std::string& key) {
    seen->add(seen->marks, "start " + key);
    if (auto e = engine.lock()) e->begin_synthetic_key(key);
  };
  job.on_synthetic_key_end = [engine, seen](const std::string& key) {
    seen->add(seen->marks, "end " + key);
    if (auto e = engine.lock()) e->end_synthetic_key(key);
  };
  job.on_error = [seen](const std::string& m) { seen->add(seen->errors, m); };
  play_tts_with_effect_async(std::move(job));
  ASSERT_TRUE(wait_tts_queue_idle(15.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the tail reaches the monitor
  const auto cable_rec = on_cable.stop();

  EXPECT_TRUE(seen->get(seen->errors).empty()) << seen->get(seen->errors).front();
  EXPECT_EQ(seen->get(seen->marks), (std::vector<std::string>{"start v", "end v"}));
  EXPECT_TRUE(wait_until([&] { return window.strokes().size() >= 2; }));
  EXPECT_EQ(window.strokes(), (std::vector<std::string>{"down v", "up v"}));
  EXPECT_GT(qv::test::rms(cable_rec), 1000.0);  // the sine alone is about 11600 RMS
  EXPECT_GT(qv::test::tone_margin_db(cable_rec, on_cable.sample_rate(), 440.0, 1000.0), 30.0);

  // Past the marks' tail guard the engine still has passed nothing on.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_TRUE(seen->get(seen->events).empty()) << seen->get(seen->events).front();
  EXPECT_TRUE(seen->get(seen->callbacks).empty());

  // The same stroke without the marks is seen (the key-state poller reads injected keys), so the
  // silence above is the marks' doing.
  ASSERT_TRUE(_press_or_release_ptt_key("v", true));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_TRUE(_press_or_release_ptt_key("v", false));
  EXPECT_TRUE(wait_until([&] { return seen->get(seen->callbacks).size() >= 2; }));
  EXPECT_EQ(seen->get(seen->callbacks), (std::vector<std::string>{"on_ptt_down", "on_ptt_up"}));
}

}  // namespace
}  // namespace qv::sound_core

// Xlib is used from the test thread, the hook listener and the playback thread.
int main(int argc, char** argv) {
  XInitThreads();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
