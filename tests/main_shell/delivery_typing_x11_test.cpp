// Game-chat typing on the test display: a focused window gets the chat key, the exact text and
// Return; the client's own hotkey on the chat key stays quiet; two lines delivered together
// arrive whole, one after the other; nothing is typed while our own window is in front.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "delivery_rig.h"
#include "platform/keyboard_hook.h"
#include "sound_core/capture_engine.h"
#include "support/fake_x11_client.h"
#include "support/services.h"
#include "support/hotkey_x11_keys.h"  // Xlib after gtest

namespace {

using qv::json;
using qv::test::DeliveryRig;
using Strings = std::vector<std::string>;

// Several threads use Xlib here (hooks, typing, the clipboard).
const bool kXThreads = XInitThreads() != 0;

class DeliveryTypingX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::sound_core::LiveAudioCaptureEngine::Options o;
    o.ring_buffer = std::make_shared<qv::relay_kit::AudioRingBuffer>(1024);
    engine_ = qv::sound_core::LiveAudioCaptureEngine::create(std::move(o));
    port_ = std::make_shared<qv::test::RealEnginePort>(engine_);
  }
  void TearDown() override { engine_->_stop_hotkey_dispatcher(); }
  std::unique_ptr<DeliveryRig> rig() {
    auto port = port_;
    auto r = std::make_unique<DeliveryRig>(
        true,
        [port](qv::main_shell::BridgeOptions& o) {
          o.ports.make_audio_engine = [port](auto, auto) -> std::shared_ptr<qv::sound_core::CaptureEnginePort> {
            return port;
          };
        },
        false);
    r->advanced(json{{"auto_chat", true}});
    return r;
  }

  std::shared_ptr<qv::sound_core::LiveAudioCaptureEngine> engine_;
  std::shared_ptr<qv::test::RealEnginePort> port_;
};

TEST_F(DeliveryTypingX11, FocusedWindowGetsWholeMessagesAndTheHotkeyStaysQuiet) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  ASSERT_TRUE(kXThreads);
  qv::sound_core::ScopedKeyboardFacility facility(qv::win::make_x11_keyboard_hook_library());
  std::atomic<int> fired{0};
  const std::map<std::string, std::function<void()>> callbacks = {{"on_ptt_down", [&] { ++fired; }},
                                                                   {"on_ptt_up", [&] { ++fired; }}};
  ASSERT_TRUE(engine_->register_dynamic_hotkeys({{"hotkey_voice_game", "y"}}, callbacks));

  qv::test::KeyWindow window;
  auto r = rig();
  const std::string first = "Merhaba takım ğüşİ 😀", second = "ikinci satır";
  r->b->_deliver_translation("SEN", "Selam takım", first, "Bulut AI");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  r->b->_deliver_translation("SEN", "İkinci", second, "Bulut AI");
  // Read while typing goes on: a character arrives on a spare keycode whose mapping is soon reused.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!DeliveryRig::typing_done() && std::chrono::steady_clock::now() < until) {
    window.read();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(DeliveryRig::typing_done());

  // The two messages take turns on the lock; which goes first is not promised. The chat key y
  // is a character too.
  const std::string typed = window.text();
  const bool in_order = typed == "y" + first + "y" + second;
  EXPECT_TRUE(in_order || typed == "y" + second + "y" + first) << typed;
  Strings keys;
  for (const auto& s : window.strokes()) {
    if (s == "down y" || s == "up y" || s == "down Return" || s == "up Return") keys.push_back(s);
  }
  EXPECT_EQ(keys, (Strings{"down y", "up y", "down Return", "up Return", "down y", "up y", "down Return", "up Return"}));
  EXPECT_EQ(qv::test::read_clipboard(), in_order ? second : first);

  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // past the marks' tail
  EXPECT_EQ(fired.load(), 0);
}

TEST_F(DeliveryTypingX11, NothingIsTypedIntoOurOwnWindow) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  qv::test::FakeX11ClientOptions o;
  o.title = "QV Parlivo";
  o.net_wm_pid = getpid();
  qv::test::FakeX11Client own(o);
  ASSERT_TRUE(qv::test::wait_until([] { return qv::main_shell::DesktopWebViewBridge::_is_own_process_foreground(); }));

  auto r = rig();
  r->b->_deliver_translation("SEN", "Selam", "Kendi penceremize yazılmaz", "Bulut AI");
  DeliveryRig::wait_typing_done();
  EXPECT_TRUE(port_->marks().empty());
  // Delivery itself copied the line; the typing did not run to copy it again or press a key.
  EXPECT_EQ(qv::test::read_clipboard(), "Kendi penceremize yazılmaz");
}

}  // namespace
