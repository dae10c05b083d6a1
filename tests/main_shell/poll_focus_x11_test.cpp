// The poll loop's foreground check on the test display: a focused game window of another
// process gives its log line with the process name.
#include <gtest/gtest.h>

#include <thread>

#include "main_shell/bridge.h"
#include "support/fake_bridge_ports.h"
#include "support/fake_x11_client.h"
#include "support/services.h"
#include "support/hotkey_x11_keys.h"  // Xlib after gtest

namespace ms = qv::main_shell;
using P = qv::test::BridgeTestPeer;

namespace {

TEST(PollFocusX11, AFocusedGameIsLogged) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  qv::test::BridgeTestHome home;
  auto bridge = home.make();
  qv::test::FakeX11ClientOptions o;
  o.title = "  VALORANT   ";
  o.exe_name = "VALORANT-Win64-Shipping";
  qv::test::FakeX11Client game(o);

  std::thread loop([&] { bridge->_background_poll_loop(); });
  const std::string expected = "Oyun odağı algılandı: VALORANT (VALORANT-Win64-Shipping)";
  const bool seen = qv::test::wait_until(
      [&] {
        const auto logs = qv::test::log_texts(*bridge);
        return std::find(logs.begin(), logs.end(), expected) != logs.end();
      },
      8.0);
  bridge->shutdown();
  loop.join();
  EXPECT_TRUE(seen);
}

}  // namespace
