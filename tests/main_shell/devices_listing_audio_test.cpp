// The device-list refresh over the real listing on the test sound server, and the virtual
// cable the page's "Sanal kablo kur" makes there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "main_shell/bridge.h"
#include "sound_core/virtual_cable.h"
#include "support/fake_bridge_ports.h"
#include "support/pulse_players.h"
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
  // The reply only says that the refresh worked; the lists themselves go to the cache and to the
  // page script, so both are checked below.
  EXPECT_EQ(b->refresh_audio_devices(), json({{"ok", true}}));
  const auto cache = P::_audio_devices_cache(*b).load();
  ASSERT_TRUE(cache.has_value());
  bool cable_monitor = false;
  // Each entry is a pair of device index and label. The label is searched for a part of the name,
  // as the text around it is up to the sound server.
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

// Counts the lines that pactl's short listing prints for one kind of object, one line per object.
size_t pactl_count(const char* what) { return qv::test::pactl_lines(std::string("list short ") + what).size(); }

TEST(VirtualCableAudio, TheFirstCallAddsOneSinkAndOneSourceTheSecondNothing) {
  QV_REQUIRE_SERVICE("audio");
  // A cable left by an earlier run would make the first call find its work done, so it is unloaded
  // first. The same call at the end leaves the server without the cable for later tests.
  qv::test::unload_modules_holding(qv::sound_core::kCableSinkName);
  qv::test::BridgeTestHome home;
  auto b = home.make();
  auto window = std::make_shared<qv::test::RecordingPageWindow>();
  b->attach_window(window);
  // The server has sinks and sources of its own, so the checks compare with these counts and not
  // with fixed totals.
  const size_t sinks = pactl_count("sinks"), sources = pactl_count("sources"), modules = pactl_count("modules");

  EXPECT_EQ(b->open_vbcable_url(), json({{"ok", true}, {"url", ""}}));
  EXPECT_EQ(pactl_count("sinks"), sinks + 1);
  EXPECT_EQ(pactl_count("sources"), sources + 2) << "the sink's monitor and the remapped source";
  // One module makes the sink and the other the remapped source; the sink's monitor comes with the
  // sink and needs no module.
  EXPECT_EQ(pactl_count("modules"), modules + 2);
  // The page's lists are refreshed and show both sides by name.
  ASSERT_EQ(window->scripts().size(), 1u);
  EXPECT_NE(window->scripts()[0].find("QV Parlivo Cable Input"), std::string::npos);
  EXPECT_NE(window->scripts()[0].find("QV Parlivo Cable Output"), std::string::npos);

  // The reply is the same as the first time, so only the unchanged counts and the missing second
  // script show that the existing cable was found and kept.
  EXPECT_EQ(b->open_vbcable_url(), json({{"ok", true}, {"url", ""}}));
  EXPECT_EQ(pactl_count("modules"), modules + 2);
  EXPECT_EQ(pactl_count("sources"), sources + 2);
  EXPECT_EQ(window->scripts().size(), 1u) << "nothing new to show";
  b->shutdown();
  qv::test::unload_modules_holding(qv::sound_core::kCableSinkName);
}

TEST(VirtualCableAudio, WithoutASoundServerTheCallFailsWithASentence) {
  QV_REQUIRE_SERVICE("audio");
  qv::test::BridgeTestHome home;
  auto b = home.make();
  const char* was = std::getenv("PULSE_SERVER");
  // Copied into a string because the setenv that follows may invalidate the pointer getenv
  // returned.
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  ::setenv("PULSE_SERVER", "unix:/nonexistent/qv-no-server", 1);
  // The address names a socket that does not exist, so connecting fails. The caller gets ok false
  // with a sentence the page can show, not an exception.
  const json reply = b->open_vbcable_url();
  // Put back before the check and the shutdown, so that only the call under test sees the bad
  // address.
  if (saved) ::setenv("PULSE_SERVER", saved->c_str(), 1);
  EXPECT_EQ(reply, json({{"ok", false},
                         {"error", "Ses sunucusuna (PulseAudio veya PipeWire) ulaşılamadı; sanal kablo kurulamadı."}}));
  b->shutdown();
}

}  // namespace
