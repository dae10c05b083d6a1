// The player's situation in the QA records: with a game's window in front on the test display,
// a push-to-talk press, an accepted hotkey, a rejected take and a teammate's clip name it.
#include <gtest/gtest.h>

#include "support/fake_x11_client.h"
#include "support/services.h"
#include "trigger_fixture.h"

namespace {

using qv::json;

class TriggersX11 : public qv::test::TriggerFixture {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("x11");
    TriggerFixture::SetUp();
    qv::test::FakeX11ClientOptions o;
    o.title = " VALORANT  ";
    o.exe_name = "VALORANT-Win64-Shipping";
    game = std::make_unique<qv::test::FakeX11Client>(o);
    ASSERT_TRUE(qv::test::wait_until_focused(*game));
  }
  std::unique_ptr<qv::test::FakeX11Client> game;
};

TEST_F(TriggersX11, RecordsNameTheGameInFront) {
  set_config("mic_activation_mode", "ptt");
  set_config("live_voice_caption_enabled", false);
  b().ptt_down();
  b()._on_hotkey_event("ptt_down", "M", "keyboard_hook");
  b()._on_mic_rejected(0.2, 30.0, "too_short");
  b()._on_loopback_utterance(qv::test::small_wav(), 1.0);

  const json press = qa("ptt_down").at(0);
  EXPECT_EQ(press.at("fg_exe"), "VALORANT-Win64-Shipping");
  EXPECT_EQ(press.at("fg_title"), "VALORANT");
  EXPECT_EQ(press.at("is_game"), true);
  for (const char* event : {"hotkey_fired", "mic_rejected"}) {
    const json data = qa(event).at(0);
    EXPECT_EQ(data.at("exe"), "VALORANT-Win64-Shipping") << event;
    EXPECT_EQ(data.at("pid"), game->pid()) << event;
    EXPECT_EQ(data.at("title"), "VALORANT") << event;
    EXPECT_EQ(data.at("is_game"), true) << event;
  }
  const json clip = qa("loopback_utterance").at(0);
  EXPECT_EQ(clip.at("fg_exe"), "VALORANT-Win64-Shipping");
  EXPECT_EQ(clip.at("is_game"), true);
}

}  // namespace
