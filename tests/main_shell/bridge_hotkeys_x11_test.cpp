// The bridge's hotkeys on the test display with the live capture engine: the default bindings
// register ten hooks, and the player's team-listening key switches listening on and off from
// the hotkey dispatch thread.
#include <gtest/gtest.h>

#include "main_shell/bridge.h"
#include "support/fake_bridge_ports.h"
#include "support/recording_page_window.h"
#include "support/services.h"
#include "support/hotkey_x11_keys.h"  // Xlib after gtest

#include <X11/keysym.h>

namespace ms = qv::main_shell;
using qv::json;
using P = qv::test::BridgeTestPeer;
using qv::test::wait_until;

namespace {

class BridgeHotkeysX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("x11");
    qv::test::settle_after_probe();
    auto o = home.options();
    o.ports.make_audio_engine = nullptr;  // the live engine
    bridge = home.make(std::move(o));
    bridge->attach_window(window);
  }
  void TearDown() override {
    if (bridge) bridge->shutdown();
  }
  bool setting_in_file() {
    return json::parse(qv::test::read_file_bytes(P::config_path(*bridge)))["live_voice_caption_enabled"].get<bool>();
  }
  size_t notices(const std::string& detail) {
    return home.fakes.journal->count("overlay.show_notice Takım Dinleme|F11|" + detail + "|1800");
  }

  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
  std::shared_ptr<qv::test::RecordingPageWindow> window = std::make_shared<qv::test::RecordingPageWindow>();
};

TEST_F(BridgeHotkeysX11, DefaultsRegisterTenHooks) {
  ASSERT_TRUE(bridge->_register_hotkeys_from_config());
  const auto logs = qv::test::log_texts(*bridge);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back(), "Kısayol kancaları aktif (10 kanca).");
  EXPECT_TRUE(P::audio_engine(*bridge)->are_hotkeys_healthy());
}

TEST_F(BridgeHotkeysX11, TeamListeningKeyTogglesFromTheDispatchThread) {
  P::session_token(*bridge).store(std::string("tok"));
  P::voice_consent_accepted(*bridge).store(true);
  ASSERT_TRUE(bridge->_register_hotkeys_from_config());
  const auto& engine = P::audio_engine(*bridge);

  qv::test::PlayerKeyboard player;
  player.tap(XK_F11);
  ASSERT_TRUE(wait_until([&] { return notices("AÇIK") == 1; }));
  EXPECT_TRUE(engine->loopback_running());
  EXPECT_TRUE(P::running(*bridge).load());
  EXPECT_TRUE(setting_in_file());
  EXPECT_EQ(home.fakes.overlay->notice_threads(), std::vector<std::string>{"qv-hotkey-dispatch"});

  std::this_thread::sleep_for(std::chrono::milliseconds(350));  // past the toggle's repeat guard
  player.tap(XK_F11);
  ASSERT_TRUE(wait_until([&] { return notices("KAPALI") == 1; }));
  EXPECT_FALSE(engine->loopback_running());
  EXPECT_FALSE(P::running(*bridge).load());
  EXPECT_FALSE(setting_in_file());
  EXPECT_EQ(notices("AÇIK"), 1u);
}

}  // namespace
