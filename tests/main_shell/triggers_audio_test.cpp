// The triggers end to end on the test sound server with the real capture engine: the player's
// push-to-talk speech from the default microphone (the monitor of qv_mic_feed), and teammates'
// speech played into the game sink by a player outside our process tree, each reaching the fake
// product server as one audio translation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/child_process.h"
#include "support/pulse_players.h"
#include "support/services.h"
#include "trigger_fixture.h"

namespace {

namespace fs = std::filesystem;
using qv::json;

class TriggersAudio : public qv::test::TriggerFixture {
 protected:
  void adjust_options(qv::main_shell::BridgeOptions& options) override {
    options.ports.make_audio_engine = {};  // the real engine
    options.enable_hotkeys = false;
  }
  void SetUp() override {
    QV_REQUIRE_SERVICE("audio");
    TriggerFixture::SetUp();
    dir = fs::temp_directory_path() / ("qv-triggers-audio-" + std::to_string(getpid()));
    fs::create_directories(dir);
    speech = (dir / "speech.wav").string();
    ASSERT_TRUE(qv::test::run_program({"espeak-ng", "-w", speech, "Enemy spotted near the bridge, rotate now"}));
    set_config("mic_activation_mode", "ptt");
  }
  void TearDown() override {
    TriggerFixture::TearDown();
    fs::remove_all(dir);
  }
  bool translated(size_t n, double seconds) {
    for (int i = 0; i < seconds * 100 && translations() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return translations() == n;
  }

  fs::path dir;
  std::string speech;
};

TEST_F(TriggersAudio, PushToTalkSpeechBecomesOneOwnTranslation) {
  EXPECT_EQ(b().ptt_down(), json({{"ok", true}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(qv::test::run_program({"paplay", "--device=qv_mic_feed", "--latency-msec=20", speech}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  b().ptt_up();
  ASSERT_TRUE(translated(1, 10.0)) << translations();
  const json body = last_translate_body();
  EXPECT_EQ(body.at("audio_format"), "wav");
  EXPECT_EQ(body.at("source_lang"), "tr");
  EXPECT_EQ(body.at("target_lang"), "en");
  EXPECT_EQ(qa("mic_utterance").size(), 1u);
}

TEST_F(TriggersAudio, RunningWithCaptionsTranslatesTeammatesFromTheGameSink) {
  set_config("live_voice_caption_enabled", true);
  qv::test::SinkPrimer primer("qv_game");
  ASSERT_TRUE(primer.wait_flowing());
  EXPECT_EQ(b().toggle_running(), json({{"ok", true}, {"running", true}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  {
    qv::test::Players players;
    ASSERT_GT(players.detached("qv_game", speech), 0);
    ASSERT_TRUE(translated(1, 10.0)) << translations();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(translations(), 1u);
  const json body = last_translate_body();
  EXPECT_EQ(body.at("source_lang"), "auto");
  EXPECT_EQ(body.at("target_lang"), "tr");
  EXPECT_EQ(b().toggle_running(), json({{"ok", true}, {"running", false}}));
}

}  // namespace
