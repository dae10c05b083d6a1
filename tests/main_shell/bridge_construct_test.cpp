#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/daemon.h"
#include "main_shell/bridge.h"
#include "support/fake_bridge_ports.h"

namespace ms = qv::main_shell;
namespace fs = std::filesystem;
using qv::json;
using qv::test::BridgeTestHome;
using qv::test::BridgeTestPeer;
using P = qv::test::BridgeTestPeer;

namespace {

std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BridgeConstruction, ServerAddressComesFromParameterThenEnvironmentThenDefault) {
  struct Case {
    const char* param;
    const char* env;  // null: unset
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"  https://a.example/x///  ", nullptr, "https://a.example/x"},
      {"", " https://env.example/api/ ", "https://env.example/api"},
      {"https://param.example", "https://env.example", "https://param.example"},
      {"", "", ms::DEFAULT_SERVER_URL()},
      {"", nullptr, ms::DEFAULT_SERVER_URL()},
  };
  ASSERT_NE(ms::DEFAULT_SERVER_URL().back(), '/');
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.param) + " | " + (c.env ? c.env : "(unset)"));
    BridgeTestHome home;
    if (c.env) {
      setenv("QV_SERVER_URL", c.env, 1);
    } else {
      unsetenv("QV_SERVER_URL");
    }
    ms::BridgeOptions o = home.options();
    o.server_url = c.param;
    auto b = home.make(o);
    EXPECT_EQ(P::api_bridge(*b)->server_url(), c.expected);
    EXPECT_FALSE(P::api_bridge(*b)->app_version().empty());
    unsetenv("QV_SERVER_URL");
  }
}

TEST(BridgeConstruction, PathsFollowTheParametersOrTheDefaultDataDirectory) {
  BridgeTestHome home;
  auto given = home.make();
  EXPECT_EQ(P::device_storage_dir(*given), home.data_dir());
  EXPECT_EQ(P::config_path(*given), home.data_dir() + "/client_config.json");
  EXPECT_EQ(P::diagnostics_dir(*given), home.data_dir() + "/diagnostics");
  EXPECT_EQ((*P::_primary_device_identity(*given)).identity_path(), home.data_dir() + "/device_identity.json");

  ms::BridgeOptions o = home.options();
  o.device_storage_dir = "";
  o.config_path = home.root() + "/outside/my.json";
  auto defaults = home.make(o);
  const std::string expected_dir = home.root() + "/localappdata/QV_Orvanta";
  EXPECT_EQ(P::device_storage_dir(*defaults), expected_dir);
  EXPECT_EQ(P::config_path(*defaults), home.root() + "/outside/my.json");
  EXPECT_TRUE(fs::exists(expected_dir + "/device_identity.json"));
}

TEST(BridgeConstruction, WritesOnlyTheIdentityAndStartsNothing) {
  BridgeTestHome home;
  const auto threads_before = qv::running_daemon_names();
  auto b = home.make();
  EXPECT_EQ(folder_entries(home.data_dir()), std::vector<std::string>{"device_identity.json"});
  EXPECT_EQ(qv::running_daemon_names(), threads_before);
  EXPECT_EQ(home.fakes.journal->entries(),
            (std::vector<std::string>{"engine.create", "engine.mic_clarity_boost", "engine.configure_voice_behavior",
                                      "engine.configure_devices", "overlay.create", "screen_ocr.create"}));
  // The engine got the bridge's ring buffer; the overlay host the settings.
  EXPECT_EQ(home.fakes.engine->ring_buffer, P::ring_buffer(*b));
  EXPECT_EQ(home.fakes.overlay->initial_config["overlay_opacity"], 0.85);
  const auto devices = home.fakes.engine->devices();
  EXPECT_TRUE(devices.first.is_null());
  EXPECT_TRUE(devices.second.is_null());
}

TEST(BridgeConstruction, DevicesAreHandedOverAsTheSettingsHoldThem) {
  BridgeTestHome home;
  qv::test::write_file_bytes(home.data_dir() + "/client_config.json",
                             R"({"input_device_index": 3, "loopback_device_index": "7"})");
  home.make();
  const auto devices = home.fakes.engine->devices();
  EXPECT_EQ(devices.first, 3);
  EXPECT_TRUE(devices.second.is_null()) << "a text index is of the wrong kind: the default, absent";
}

TEST(BridgeConstruction, DamagedIdentityFailsAfterOneLogLineAndLeavesTheFileAlone) {
  BridgeTestHome home;
  const std::string identity = home.data_dir() + "/device_identity.json";
  const std::string damaged = "{\"device_id\": \"abc\", \"private_key_dpapi\": ";
  qv::test::write_file_bytes(identity, damaged);
  EXPECT_ANY_THROW(home.make());
  EXPECT_EQ(qv::test::read_file_bytes(identity), damaged);
  const std::string log = qv::test::read_file_bytes(home.data_dir() + "/app_runtime.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_NE(log.find("Cihaz kimliği yüklenemedi ("), std::string::npos);
  // Nothing after the identity step was built.
  EXPECT_EQ(home.fakes.engine, nullptr);
  EXPECT_EQ(home.fakes.overlay, nullptr);
}

TEST(BridgeConstruction, StartsSignedOutWithItsInitialValues) {
  BridgeTestHome home;
  auto b = home.make();
  EXPECT_EQ(P::session_token(*b).load(), "");
  EXPECT_EQ(P::refresh_token(*b).load(), "");
  EXPECT_EQ(P::_active_user_id(*b).load(), "");
  EXPECT_EQ(P::device_status(*b).load(), "\u2014");
  EXPECT_TRUE(P::online(*b).load());
  EXPECT_EQ(P::active_terms_version(*b).load(), "v2.5");
  EXPECT_EQ(P::terms_summary(*b).load(), "İlk kullanım koşulları ve KVKK aydınlatma metni.");
  EXPECT_EQ(P::upgrade_url(*b).load(), "");
  EXPECT_EQ(*P::announcements(*b).get(), json::array());
  EXPECT_EQ(*P::feature_kill_switches(*b).get(), json::object());
  for (auto* flag : {&P::remember_me(*b), &P::guest_browsing(*b), &P::must_upgrade(*b), &P::outdated(*b),
                     &P::requires_terms_acceptance(*b), &P::voice_consent_accepted(*b),
                     &P::advanced_suite_unlocked(*b), &P::age_18_confirmed(*b), &P::unfiltered_profanity_enabled(*b),
                     &P::running(*b), &P::_ptt_chat_only(*b), &P::_snippet_active(*b), &P::_closed(*b),
                     &P::_ui_initialized(*b)}) {
    EXPECT_FALSE(flag->load());
  }
  EXPECT_EQ(P::quota_remaining_minutes(*b).load(), 0.0);
  EXPECT_EQ(P::quota_limit_minutes(*b).load(), 0.0);
  EXPECT_EQ(P::_last_tts_err_toast_mono(*b).load(), 0.0);
  EXPECT_EQ(P::_window(*b).load(), nullptr);
  EXPECT_EQ(P::device_identity(*b).load(), P::_primary_device_identity(*b));
  EXPECT_FALSE(P::_audio_devices_cache(*b).load().has_value());
  EXPECT_FALSE(P::_js_thread(*b).valid());
  EXPECT_FALSE(P::_poll_thread(*b).valid());
  EXPECT_TRUE(P::_recent_events(*b).empty());
  EXPECT_TRUE(P::enable_audio_hardware(*b) && P::enable_hotkeys(*b) && P::enable_overlay(*b));
  EXPECT_EQ(*P::_advanced_states(*b).get(),
            json({{"auto_chat", false}, {"auto_ptt", false}, {"screen_read", false}, {"voice_troll", false}}));
}

TEST(BridgeConstruction, CollaboratorCallbacksReachTheBridgeOnlyWhileItLives) {
  BridgeTestHome home;
  auto b = home.make();
  home.fakes.overlay->on_error("Overlay başlatma hatası (TclError): no display");
  ASSERT_EQ(b->_recent_events_copy().size(), 1u);
  EXPECT_NE(b->_recent_events_copy()[0].find("Overlay başlatma hatası"), std::string::npos);

  auto callbacks = home.fakes.engine->callbacks;
  auto on_error = home.fakes.overlay->on_error;
  std::weak_ptr<ms::DesktopWebViewBridge> weak = b;
  b.reset();
  home.fakes.engine.reset();
  home.fakes.overlay.reset();
  EXPECT_TRUE(weak.expired());  // the callbacks kept no strong reference
  callbacks.on_status("late");
  callbacks.on_mic_level(10.0, true);
  on_error("late");
}

}  // namespace
