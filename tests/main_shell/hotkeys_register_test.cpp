// Hotkey registration and its health check over the fake engine, the ten actions handed to the
// engine, and the team-listening toggle's branches.
#include <gtest/gtest.h>

#include <algorithm>

#include "main_shell/bridge.h"
#include "main_shell/page_script.h"
#include "sound_core/hotkeys.h"
#include "support/fake_bridge_ports.h"
#include "support/recording_page_window.h"

namespace ms = qv::main_shell;
using qv::json;
using P = qv::test::BridgeTestPeer;
using Lines = std::vector<std::string>;

namespace {

class Hotkeys : public ::testing::Test {
 protected:
  // Called by each test instead of SetUp, because the switches must be in the options before the
  // bridge is built.
  void make(bool enable_hotkeys = true, bool enable_overlay = true) {
    auto o = home.options();
    o.enable_hotkeys = enable_hotkeys;
    o.enable_overlay = enable_overlay;
    bridge = home.make(std::move(o));
    bridge->attach_window(window);
    engine = home.fakes.engine;
  }
  void TearDown() override {
    // One test drops the bridge itself, hence the null check. Another has already shut it down, so
    // a second shutdown must be harmless.
    if (bridge) bridge->shutdown();
  }
  Lines logs() { return qv::test::log_texts(*bridge); }
  size_t journal(const std::string& entry) { return home.fakes.journal->count(entry); }

  // Declared first and so destroyed last: the home and its fakes outlast the bridge built from
  // them.
  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
  std::shared_ptr<qv::test::FakeCaptureEngine> engine;
  std::shared_ptr<qv::test::RecordingPageWindow> window = std::make_shared<qv::test::RecordingPageWindow>();
};

TEST_F(Hotkeys, SwitchedOffRegistersNothing) {
  make(false);
  // Switched off counts as success, not failure. The health check returns before it asks the
  // engine, even though the engine is marked unhealthy.
  EXPECT_TRUE(bridge->_register_hotkeys_from_config());
  engine->healthy = false;
  bridge->_ensure_hotkeys_healthy();
  EXPECT_EQ(engine->register_calls.load(), 0);
  EXPECT_EQ(engine->health_checks.load(), 0);
  EXPECT_TRUE(logs().empty());
}

TEST_F(Hotkeys, RegistrationLogsTheHookCountOrTheFailure) {
  make();
  EXPECT_TRUE(bridge->_register_hotkeys_from_config());
  // No hooks is still a success as long as the engine answers true; the answer, not the count,
  // decides between the two log lines.
  engine->hook_count = 0;
  EXPECT_TRUE(bridge->_register_hotkeys_from_config());
  engine->register_answer = false;
  EXPECT_FALSE(bridge->_register_hotkeys_from_config());
  EXPECT_EQ(logs(), (Lines{"Kısayol kancaları aktif (10 kanca).", "Kısayol kancaları aktif (0 kanca).",
                           "Kısayol kancaları kaydedilemedi."}));

  EXPECT_EQ(engine->last_bindings(), qv::sound_core::hotkey_bindings_from_settings(*P::config_data(*bridge).get()));
  const qv::sound_core::HotkeyCallbacks callbacks = engine->last_callbacks();
  std::vector<std::string> names;
  for (const auto& [name, cb] : callbacks) {
    names.push_back(name);
    EXPECT_TRUE(static_cast<bool>(cb)) << name;
  }
  std::vector<std::string> expected(std::begin(qv::sound_core::kHotkeyCallbackNames),
                                    std::end(qv::sound_core::kHotkeyCallbackNames));
  // The callbacks are visited in name order, while the constant list has an order of its own, so
  // it is sorted before the two are compared.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(Hotkeys, HealthCheckReRegistersOnlyWhenUnhealthyAndOpen) {
  make();
  bridge->_ensure_hotkeys_healthy();
  EXPECT_EQ(engine->register_calls.load(), 0);
  engine->healthy = false;
  bridge->_ensure_hotkeys_healthy();
  EXPECT_EQ(engine->register_calls.load(), 1);
  EXPECT_EQ(logs(), (Lines{"Global kısayol kancası yenileniyor...", "Kısayol kancaları aktif (10 kanca)."}));
  bridge->shutdown();
  // A closed bridge must not register again, or hooks would come back for a bridge that is going
  // away.
  bridge->_ensure_hotkeys_healthy();
  EXPECT_EQ(engine->register_calls.load(), 1);
}

TEST_F(Hotkeys, CallbacksHoldTheBridgeWeakly) {
  make();
  bridge->_register_hotkeys_from_config();
  // This copy stays alive while the bridge is released. A callback holding a shared_ptr would keep
  // the bridge alive and the weak pointer would not expire.
  const qv::sound_core::HotkeyCallbacks callbacks = engine->last_callbacks();
  const std::weak_ptr<ms::DesktopWebViewBridge> weak = bridge;
  bridge->shutdown();
  bridge.reset();
  EXPECT_TRUE(weak.expired());
  // With the bridge gone, calling a callback must simply do nothing harmful: a key press may still
  // arrive late.
  for (const auto& [name, cb] : callbacks) EXPECT_NO_THROW(cb()) << name;
}

// The team-listening toggle: one row per starting state.
struct ToggleCase {
  const char* name;
  bool signed_in;
  bool must_upgrade;
  bool consent;
  // The bridge's own run flag, set apart from capture_running, which is the engine's, so rows can
  // make the two disagree.
  bool running;
  bool setting_on;
  bool capture_running;
  bool mic_active;
  const char* branch;  // "none", "consent", "on", "off"
  bool running_after;
};

TEST_F(Hotkeys, TeamListeningToggle) {
  // Switching on needs a sign-in, no pending upgrade and consent; switching off works even when
  // signed out. A run with the setting on counts as on although no capture is active, so the
  // toggle turns it off. An active microphone keeps the run going after team listening stops.
  const ToggleCase cases[] = {
      {"signed out, off: nothing", false, false, true, false, false, false, false, "none", false},
      {"upgrade demanded: nothing", true, true, true, false, false, false, false, "none", false},
      {"no consent: the dialog", true, false, false, false, false, false, false, "consent", false},
      {"switch on", true, false, true, false, false, false, false, "on", true},
      {"signed out while capturing: off", false, false, false, true, true, true, false, "off", false},
      {"running with the setting, no capture: off", true, false, true, true, true, false, false, "off", false},
      {"off while push-to-talk runs", true, false, true, true, true, true, true, "off", true},
  };
  for (const ToggleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own home, so settings, journal and saved file start fresh.
    qv::test::BridgeTestHome case_home;
    auto b = case_home.make();
    auto w = std::make_shared<qv::test::RecordingPageWindow>();
    b->attach_window(w);
    auto e = case_home.fakes.engine;
    if (c.signed_in) P::session_token(*b).store(std::string("tok"));
    P::must_upgrade(*b).store(c.must_upgrade);
    P::voice_consent_accepted(*b).store(c.consent);
    P::running(*b).store(c.running);
    // Set in each row so that the off branch has something to clear.
    P::_snippet_active(*b).store(true);
    json cfg = *P::config_data(*b).get();
    cfg["live_voice_caption_enabled"] = c.setting_on;
    P::config_data(*b).store(cfg);
    e->loopback_running_flag = c.capture_running;
    e->mic_active_flag = c.mic_active;
    // Building the bridge may already have added journal entries; the toggle is judged by those
    // after this mark.
    const auto before = case_home.fakes.journal->entries().size();

    b->_toggle_loopback_hotkey();

    const auto entries = case_home.fakes.journal->entries();
    const std::vector<std::string> calls(entries.begin() + static_cast<long>(before), entries.end());
    const std::string branch = c.branch;
    const bool stored = (*P::config_data(*b).get())["live_voice_caption_enabled"].get<bool>();
    EXPECT_EQ(P::running(*b).load(), c.running_after);
    if (branch == "none" || branch == "consent") {
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ(stored, c.setting_on);
      EXPECT_EQ(w->scripts(), branch == "none" ? std::vector<std::string>{}
                                               : std::vector<std::string>{ms::page_script("__qvOpenVoiceConsent")});
    } else if (branch == "on") {
      // Compared as a whole list, so the order counts: activity is marked before the capture
      // starts, and the notice follows the start.
      EXPECT_EQ(calls, (std::vector<std::string>{"engine.mark_user_activity", "engine.start_loopback",
                                                 "overlay.show_notice Takım Dinleme|F11|AÇIK|1800"}));
      EXPECT_TRUE(stored);
    } else {
      // Stopping the capture is the sole engine call here, so push-to-talk in the last row is left
      // running.
      EXPECT_EQ(calls, (std::vector<std::string>{"engine.stop_loopback", "overlay.show_notice Takım Dinleme|F11|KAPALI|1800"}));
      EXPECT_FALSE(stored);
      EXPECT_FALSE(P::_snippet_active(*b).load());
    }
    if (branch == "on" || branch == "off") {
      // Read from disk to show that both directions of the toggle are saved, not just kept in
      // memory.
      const json file = json::parse(qv::test::read_file_bytes(P::config_path(*b)));
      EXPECT_EQ(file["live_voice_caption_enabled"], branch == "on");
      // The snapshot, then the status line.
      ASSERT_EQ(w->scripts().size(), 2u);
      EXPECT_EQ(ms::classify_page_script(w->scripts()[0]), ms::PageScriptKind::snapshot);
      EXPECT_EQ(w->scripts()[1], ms::page_script("__qvAudioStatus", {branch == "on" ? "Takım sesi dinleniyor..."
                                                                                     : "Takım dinleme durduruldu."}));
    }
    b->shutdown();
  }
}

TEST_F(Hotkeys, NoOverlayNoNotice) {
  make(true, false);
  // Sign-in and consent are both needed to reach the on branch. Without them the toggle would stop
  // early, and the missing notice would prove nothing.
  P::session_token(*bridge).store(std::string("tok"));
  P::voice_consent_accepted(*bridge).store(true);
  bridge->_toggle_loopback_hotkey();
  EXPECT_TRUE(engine->loopback_running());
  EXPECT_EQ(journal("overlay.show_notice Takım Dinleme|F11|AÇIK|1800"), 0u);
}

}  // namespace
