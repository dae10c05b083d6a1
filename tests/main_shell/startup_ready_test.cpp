// The page-loaded start-up over fakes: the first call's work and threads, repeat calls, many
// callers at once, a closed bridge, and failing steps (guarded diagnostics; a failing device
// step ends the start-up thread with one log line).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/daemon.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_devices.h"
#include "main_shell/page_script.h"
#include "support/fake_bridge_ports.h"
#include "support/recording_page_window.h"

namespace ms = qv::main_shell;
using qv::json;
using P = qv::test::BridgeTestPeer;
using Lines = std::vector<std::string>;

namespace {

// Drives on_ui_ready, called directly or through the window's loaded event, on a bridge built over
// fake ports, and checks what the first call starts and what later calls leave out. make() builds
// the bridge, attaches the recording window and picks up the fake engine, so it must run before a
// test uses either pointer. Tests then read the effects from the fakes' journal, the scripts the
// window received and the diagnostics log, which SetUp directs to a file in the test home. Part of
// the work lands on other threads, so such results are polled with a time limit.
bool wait_until(const std::function<bool()>& pred, double seconds = 5.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

size_t count_of(const std::vector<std::string>& items, const std::string& item) {
  return static_cast<size_t>(std::count(items.begin(), items.end(), item));
}

class Startup : public ::testing::Test {
 protected:
  // Set before any test body runs make(), so the bridge is built with the log path already in
  // place.
  void SetUp() override { setenv("QV_QA_LOG_FILE", qa_path.c_str(), 1); }
  // Audio hardware is off by default because a device refresh would send a script of its own and
  // upset the exact script counts.
  void make(bool audio_hardware = false, bool overlay = true) {
    auto o = home.options();
    o.enable_audio_hardware = audio_hardware;
    o.enable_overlay = overlay;
    bridge = home.make(std::move(o));
    bridge->attach_window(window);
    engine = home.fakes.engine;
  }
  void TearDown() override {
    // The pointer is null in a test that never calls make(). A test may also have shut the bridge
    // down itself, so shutdown() has to accept a second call.
    if (bridge) bridge->shutdown();
    unsetenv("QV_QA_LOG_FILE");
  }
  std::vector<json> qa(const std::string& name) {
    std::vector<json> out;
    // A file not yet written counts as no events, which lets a test assert that nothing was
    // logged.
    if (!std::filesystem::exists(qa_path)) return out;
    std::istringstream in(qv::test::read_file_bytes(qa_path));
    for (std::string line; std::getline(in, line);) {
      const json e = json::parse(line);
      if (e["event"] == name) out.push_back(e["data"]);
    }
    return out;
  }
  size_t snapshots() {
    size_t n = 0;
    // The comparison adds 1 for a snapshot and 0 for other scripts, such as the device lists.
    for (const auto& s : window->scripts()) n += ms::classify_page_script(s) == ms::PageScriptKind::snapshot;
    return n;
  }
  size_t journal(const std::string& entry) { return home.fakes.journal->count(entry); }

  qv::test::BridgeTestHome home;
  // Must stay below home: members are initialised in declaration order and this one reads
  // home.root().
  const std::string qa_path = home.root() + "/qa.jsonl";
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
  std::shared_ptr<qv::test::FakeCaptureEngine> engine;
  std::shared_ptr<qv::test::RecordingPageWindow> window = std::make_shared<qv::test::RecordingPageWindow>();
};

TEST_F(Startup, FirstCallStartsEverythingOnce) {
  make();
  engine->keypoll_active = true;
  // Only the growth is checked, so entries made while the bridge was being built do not matter.
  const size_t devices_before = journal("engine.configure_devices");
  EXPECT_EQ(bridge->on_ui_ready(), json({{"ok", true}}));

  EXPECT_TRUE(P::_ui_initialized(*bridge).load());
  EXPECT_EQ(journal("engine.configure_devices"), devices_before + 1);
  EXPECT_EQ(engine->register_calls.load(), 1);
  const Lines logs = qv::test::log_texts(*bridge);
  ASSERT_GE(logs.size(), 2u);
  EXPECT_EQ(logs[0], "Uygulama başlatılıyor (on_ui_ready)...");
  const auto diag = qa("app_env_diag");
  ASSERT_EQ(diag.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : diag[0].items()) keys.push_back(k);
  // Compared by position, and the expected order is not alphabetical: the JSON type has to keep
  // insertion order, and a moved field fails here.
  EXPECT_EQ(keys, (Lines{"is_admin", "win32_keypoll_active", "game_profile", "mic_activation_mode", "hotkey_voice_game",
                         "hotkey_voice_chat", "hotkey_listen_team", "input_device_index", "loopback_device_index", "fg"}));
  EXPECT_EQ(diag[0]["win32_keypoll_active"], true);
  EXPECT_EQ(diag[0]["game_profile"], "Rainbow Six Siege");
  EXPECT_EQ(diag[0]["hotkey_listen_team"], "F11");
  EXPECT_TRUE(diag[0]["input_device_index"].is_null());
  EXPECT_TRUE(diag[0]["fg"].is_object());

  EXPECT_TRUE(P::_poll_thread(*bridge).valid());
  EXPECT_EQ(P::_poll_thread(*bridge).name(), "qv-poll");
  EXPECT_EQ(P::_ocr_thread(*bridge).name(), "qv-ocr-loop");
  EXPECT_TRUE(wait_until([&] { return journal("overlay.update_from_config") == 1; }));  // the prewarm
  // The first push and the start-up refresh's; no device refresh without audio hardware.
  EXPECT_TRUE(wait_until([&] { return snapshots() == 2u; }));
  // Together with the two snapshots counted above, a total of two means that no other kind of
  // script was sent.
  EXPECT_EQ(window->scripts().size(), 2u);
  EXPECT_EQ(journal("engine.start_loopback") + journal("engine.start_mic_vad"), 0u);  // no capture at load
}

TEST_F(Startup, RepeatCallsOnlyResend) {
  make();
  bridge->on_ui_ready();
  // Both first pushes must be in before the repeat call. A late refresh snapshot would otherwise
  // shift the totals and the indexes used below.
  ASSERT_TRUE(wait_until([&] { return snapshots() == 2u; }));  // with the start-up refresh's
  const auto poll = P::_poll_thread(*bridge);
  EXPECT_EQ(bridge->on_ui_ready(), json({{"ok", true}}));  // no device lists known yet
  EXPECT_EQ(window->scripts().size(), 3u);

  const json lists = json::parse(R"({"inputs": [[0, "[0] Mikrofon ğ"]], "outputs": [], "loopbacks": []})");
  P::_audio_devices_cache(*bridge).store(lists);
  EXPECT_EQ(bridge->on_ui_ready(), json({{"ok", true}}));
  const auto scripts = window->scripts();
  // Three scripts before, then a snapshot at index 3 and the device lists at index 4. There is no
  // wait, so a repeat call must have delivered both by the time it returns.
  ASSERT_EQ(scripts.size(), 5u);
  EXPECT_EQ(ms::classify_page_script(scripts[3]), ms::PageScriptKind::snapshot);
  // The text must match exactly: spaces after commas and colons, and "ğ" as itself rather than as
  // an escape. The && guard makes the script do nothing on a page that has not defined the
  // function.
  EXPECT_EQ(scripts[4], "window.__qvPopulateAudioDevices && window.__qvPopulateAudioDevices({\"inputs\": [[0, "
                        "\"[0] Mikrofon ğ\"]], \"outputs\": [], \"loopbacks\": []});");
  EXPECT_EQ(engine->register_calls.load(), 1);
  EXPECT_EQ(qa("app_env_diag").size(), 1u);
  EXPECT_TRUE(wait_until([&] { return journal("overlay.update_from_config") == 1; }));  // one prewarm only
}

TEST_F(Startup, ManyCallersRunTheFirstPathOnce) {
  make();
  std::vector<std::thread> callers;
  // Sized up front so that each thread writes only its own element; this needs no lock, and no
  // growth can move the elements.
  std::vector<json> answers(16);
  // i is captured by value, since a reference would follow the loop's counter while the thread
  // runs.
  for (int i = 0; i < 16; ++i) callers.emplace_back([&, i] { answers[i] = bridge->on_ui_ready(); });
  for (auto& t : callers) t.join();
  for (const json& a : answers) EXPECT_EQ(a, json({{"ok", true}}));
  EXPECT_EQ(qa("app_env_diag").size(), 1u);
  EXPECT_EQ(engine->register_calls.load(), 1);
  // One first push, fifteen repeat pushes and the start-up refresh's (the server is down).
  EXPECT_TRUE(wait_until([&] { return snapshots() == 17u; }));
  EXPECT_EQ(count_of(qv::test::log_texts(*bridge), "Uygulama başlatılıyor (on_ui_ready)..."), 1u);
}

TEST_F(Startup, LoadedEventsRunItOnTheirOwnThreadUntilClosed) {
  make();
  window->fire_loaded();
  // The first push and the start-up refresh's.
  ASSERT_TRUE(wait_until([&] { return P::_ui_initialized(*bridge).load() && snapshots() == 2; }));
  window->fire_loaded();  // a reload
  ASSERT_TRUE(wait_until([&] { return snapshots() == 3; }));
  EXPECT_EQ(engine->register_calls.load(), 1);

  bridge->shutdown();
  EXPECT_EQ(bridge->on_ui_ready(), json({{"ok", false}}));
  window->fire_loaded();
  // A push that must not come cannot be waited for, so the pause gives a wrongly started one time
  // to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(snapshots(), 3u);
  EXPECT_TRUE(wait_until([] {
    const auto names = qv::running_daemon_names();
    return std::count(names.begin(), names.end(), "qv-ui-loaded-init") == 0;
  }));
}

TEST_F(Startup, AnAbsentWindowIsStoredAndNothingHooked) {
  make();
  // Replaces the window that make() attached, so the null has to overwrite a stored one.
  bridge->attach_window(nullptr);
  EXPECT_EQ(P::_window(*bridge).load(), nullptr);
  EXPECT_EQ(bridge->on_ui_ready(), json({{"ok", true}}));  // nothing reaches a page
}

TEST_F(Startup, NoOverlayOrAHiddenOneIsNotWarmedUp) {
  // show_overlay is false in both rounds: the first has no overlay at all, the second has one that
  // is hidden.
  for (const bool overlay_enabled : {false, true}) {
    SCOPED_TRACE(overlay_enabled);
    // A home for each round gives each its own journal, so the zero count below concerns that
    // round alone.
    qv::test::BridgeTestHome case_home;
    auto o = case_home.options();
    o.enable_audio_hardware = false;
    o.enable_overlay = overlay_enabled;
    auto b = case_home.make(std::move(o));
    json cfg = *P::config_data(*b).get();
    cfg["show_overlay"] = false;
    // Stored before on_ui_ready, because the prewarm would otherwise see the default setting.
    P::config_data(*b).store(cfg);
    b->on_ui_ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(case_home.fakes.journal->count("overlay.update_from_config"), 0u);
    b->shutdown();
  }
}

TEST_F(Startup, AudioHardwareRefreshesTheDeviceLists) {
  // Set up before make(), so that the lists come from here and not from the devices of the machine
  // running the test.
  ms::ScopedAudioDeviceListingOverride listing([] {
    qv::sound_core::AudioDeviceLists l;
    l.outputs = {{1, "[1] qv_cable"}};
    return l;
  });
  make(true);
  bridge->on_ui_ready();
  ASSERT_TRUE(wait_until([&] { return P::_audio_devices_cache(*bridge).load().has_value(); }));
  EXPECT_TRUE(wait_until([&] {
    const auto s = window->scripts();
    return std::any_of(s.begin(), s.end(), [](const std::string& x) { return x.find("__qvPopulateAudioDevices") != std::string::npos; });
  }));
}

TEST_F(Startup, FailingDiagnosticsAreSkipped) {
  make();
  engine->keypoll_throws = true;
  EXPECT_EQ(bridge->on_ui_ready(), json({{"ok", true}}));
  // The throw drops the whole entry rather than leaving a partial one, and the steps after it
  // still run.
  EXPECT_TRUE(qa("app_env_diag").empty());
  EXPECT_EQ(engine->register_calls.load(), 1);
  EXPECT_TRUE(P::_poll_thread(*bridge).valid());
  // The first push and the start-up refresh's, both through the script thread.
  EXPECT_TRUE(wait_until([&] { return snapshots() == 2u; }));
}

TEST_F(Startup, AFailingStepEndsTheStartUpThreadWithOneLine) {
  make();
  // Set after make(), so that the failure can only hit the start-up and not the building of the
  // bridge.
  engine->configure_devices_throws = true;
  window->fire_loaded();
  ASSERT_TRUE(wait_until([&] {
    const Lines logs = qv::test::log_texts(*bridge);
    return std::find(logs.begin(), logs.end(), "Uygulama başlatma hatası (runtime_error): configure_devices failed") !=
           logs.end();
  }));
  // The flag is set before the failing step and is not taken back, which is why the later call
  // below counts as a repeat.
  EXPECT_TRUE(P::_ui_initialized(*bridge).load());
  // Poll thread, registration and first snapshot all come after configure_devices, so none of them
  // may have happened.
  EXPECT_FALSE(P::_poll_thread(*bridge).valid());
  EXPECT_EQ(engine->register_calls.load(), 0);
  EXPECT_EQ(snapshots(), 0u);
  // Not tried again: a later call takes the repeat path.
  engine->configure_devices_throws = false;
  EXPECT_EQ(bridge->on_ui_ready(), json({{"ok", true}}));
  EXPECT_FALSE(P::_poll_thread(*bridge).valid());
}

}  // namespace
