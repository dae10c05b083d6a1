// The device-list refresh (cache, the page script, a failing listing, the page table entry)
// and the voice-consent gate, over a fake listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "main_shell/bridge.h"
#include "main_shell/bridge_devices.h"
#include "main_shell/page_script.h"
#include "support/fake_bridge_ports.h"
#include "support/recording_page_window.h"

namespace ms = qv::main_shell;
using qv::json;
using P = qv::test::BridgeTestPeer;
using Scripts = std::vector<std::string>;

namespace {

// A bridge in its own test home with a window that records the scripts sent to it. The window is
// made by its member initializer, so it exists when SetUp attaches it, and its script list starts
// empty in each test.
class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge = home.make();
    bridge->attach_window(window);
  }
  void TearDown() override { bridge->shutdown(); }

  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
  std::shared_ptr<qv::test::RecordingPageWindow> window = std::make_shared<qv::test::RecordingPageWindow>();
};

TEST_F(Devices, RefreshCachesTheListsAndSendsThemUnescaped) {
  ms::ScopedAudioDeviceListingOverride listing([] {
    qv::sound_core::AudioDeviceLists l;
    l.inputs = {{0, "[0] Mikrofon (USB)"}, {3, "[3] Kulaklık mikrofonu"}};
    l.outputs = {{1, "[1] qv_cable"}};
    l.loopbacks = {{7, "[7] Monitor of \"Oyun\" sesi"}};
    return l;
  });
  // Before the first refresh the cache holds no value at all, which differs from three empty
  // lists.
  EXPECT_FALSE(P::_audio_devices_cache(*bridge).load().has_value());
  EXPECT_EQ(bridge->refresh_audio_devices(), json({{"ok", true}}));

  const json expected = json::parse(R"j({"inputs": [[0, "[0] Mikrofon (USB)"], [3, "[3] Kulaklık mikrofonu"]],
      "outputs": [[1, "[1] qv_cable"]], "loopbacks": [[7, "[7] Monitor of \"Oyun\" sesi"]]})j");
  EXPECT_EQ(P::_audio_devices_cache(*bridge).load(), std::optional<json>(expected));
  ASSERT_EQ(window->scripts().size(), 1u);
  EXPECT_EQ(window->scripts()[0],
            "window.__qvPopulateAudioDevices && window.__qvPopulateAudioDevices({\"inputs\": [[0, \"[0] Mikrofon (USB)\"], "
            "[3, \"[3] Kulaklık mikrofonu\"]], \"outputs\": [[1, \"[1] qv_cable\"]], "
            "\"loopbacks\": [[7, \"[7] Monitor of \\\"Oyun\\\" sesi\"]]});");
  EXPECT_EQ(ms::classify_page_script(window->scripts()[0]), ms::PageScriptKind::event);
}

// Empty lists must still reach the page as three keys with empty arrays, so that it clears what it
// showed before; a missing key or null would be a different message.
TEST_F(Devices, NoUsableDevicesGiveThreeEmptyLists) {
  ms::ScopedAudioDeviceListingOverride listing([] { return qv::sound_core::AudioDeviceLists{}; });
  EXPECT_EQ(bridge->refresh_audio_devices(), json({{"ok", true}}));
  EXPECT_EQ(window->scripts(),
            (Scripts{ms::page_script("__qvPopulateAudioDevices",
                                     {json::parse(R"({"inputs": [], "outputs": [], "loopbacks": []})")})}));
}

TEST_F(Devices, AFailingListingPropagatesAndKeepsThePreviousLists) {
  bool fail = false;
  // The flag is captured by reference, so flipping it later changes what the installed listing
  // does without installing another.
  ms::ScopedAudioDeviceListingOverride listing([&] {
    if (fail) throw std::runtime_error("listing failed");
    qv::sound_core::AudioDeviceLists l;
    l.inputs = {{2, "[2] Mic"}};
    return l;
  });
  bridge->refresh_audio_devices();
  const auto before = P::_audio_devices_cache(*bridge).load();
  fail = true;
  // The listing throws before anything is stored or sent, so the cache equals the earlier copy and
  // the script count stays at one.
  EXPECT_THROW(bridge->refresh_audio_devices(), std::runtime_error);
  EXPECT_EQ(P::_audio_devices_cache(*bridge).load(), before);
  EXPECT_EQ(window->scripts().size(), 1u);
  fail = false;
  EXPECT_NO_THROW(bridge->refresh_audio_devices());  // the lock was released
}

TEST_F(Devices, ThePageTableOffersTheRefreshAndRedactsItsFailure) {
  bool fail = false;
  ms::ScopedAudioDeviceListingOverride listing([&] {
    if (fail) throw std::runtime_error("liste alınamadı: Authorization: Bearer tok-SECRET-1");
    return qv::sound_core::AudioDeviceLists{};
  });
  const auto table = bridge->js_api();
  // The table is a sequence of name and callable pairs, so the entry is found by a search; calling
  // it takes the page's arguments as a JSON array, empty here.
  auto it = std::find_if(table.begin(), table.end(), [](const auto& e) { return e.first == "refresh_audio_devices"; });
  ASSERT_NE(it, table.end());
  EXPECT_EQ(it->second(json::array()), json({{"ok", true}}));
  EXPECT_EQ(window->scripts().size(), 1u);
  // the page shows a failed call's text: as the log would hold it
  fail = true;
  try {
    it->second(json::array());
    ADD_FAILURE() << "the failure did not reach the page call";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    // The type and the start of the message survive, so the page can still say what went wrong,
    // while the bearer token in the rest is gone.
    EXPECT_EQ(what.rfind("liste alınamadı: ", 0), 0u) << what;
    EXPECT_EQ(what.find("SECRET"), std::string::npos) << what;
  }
}

// Consent starts out as not given. Two refused calls send two prompts, so a user who closed the
// first is asked again; once the flag is set the gate returns true and the script count stays at
// two.
TEST_F(Devices, ConsentGateAnswersAndPromptsOncePerRefusedCall) {
  EXPECT_FALSE(bridge->_require_voice_consent_or_prompt());
  EXPECT_FALSE(bridge->_require_voice_consent_or_prompt());
  const std::string prompt = "window.__qvOpenVoiceConsent && window.__qvOpenVoiceConsent();";
  EXPECT_EQ(window->scripts(), (Scripts{prompt, prompt}));
  P::voice_consent_accepted(*bridge) = true;
  EXPECT_TRUE(bridge->_require_voice_consent_or_prompt());
  EXPECT_EQ(window->scripts().size(), 2u);
}

}  // namespace
