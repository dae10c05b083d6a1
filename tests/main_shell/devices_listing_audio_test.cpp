// The device-list refresh over the real listing on the test sound server.
#include <gtest/gtest.h>

#include "main_shell/bridge.h"
#include "support/fake_bridge_ports.h"
#include "support/recording_page_window.h"
#include "support/services.h"

using qv::json;
using P = qv::test::BridgeTestPeer;

namespace {

TEST(DevicesAudio, TheCableMonitorIsAmongTheLoopbacksSentToThePage) {
  QV_REQUIRE_SERVICE("audio");
  qv::test::BridgeTestHome home;
  auto b = home.make();
  auto window = std::make_shared<qv::test::RecordingPageWindow>();
  b->attach_window(window);
  EXPECT_EQ(b->refresh_audio_devices(), json({{"ok", true}}));
  const auto cache = P::_audio_devices_cache(*b).load();
  ASSERT_TRUE(cache.has_value());
  bool cable_monitor = false;
  for (const json& pair : (*cache)["loopbacks"]) {
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_TRUE(pair[0].is_number_integer());
    if (pair[1].get<std::string>().find("qv_cable") != std::string::npos) cable_monitor = true;
  }
  EXPECT_TRUE(cable_monitor) << cache->dump();
  EXPECT_FALSE((*cache)["inputs"].empty());
  ASSERT_EQ(window->scripts().size(), 1u);
  EXPECT_NE(window->scripts()[0].find("qv_cable"), std::string::npos);
  b->shutdown();
}

}  // namespace
