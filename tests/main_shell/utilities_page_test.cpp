// The page's small utilities against the fake ports: the overlay switches (also from the hotkey
// thread), the chat region picker and its reset, the overlay preview and the microphone test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "common/daemon.h"
#include "main_shell/bridge.h"
#include "sound_core/facilities.h"
#include "support/fake_bridge_ports.h"
#include "support/recording_page_window.h"

namespace ms = qv::main_shell;
using qv::json;
using P = qv::test::BridgeTestPeer;

namespace {

// Runs a bridge built over fake ports and judges each utility by what it leaves behind: the
// returned JSON, the live config, the config file on disk, the scripts sent to the window and the
// journal of port calls. SetUp makes the bridge and attaches the recording window before a test
// body runs, and set() seeds the live config directly, so a test can start from values that no
// save has touched. The last test does without the fixture, because it needs the live audio engine
// in place of the fake one.
class PageUtilities : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge = home.make();
    bridge->attach_window(window);
  }
  void TearDown() override { bridge->shutdown(); }

  json cfg() { return *P::config_data(*bridge).get(); }
  json file() { return json::parse(qv::test::read_file_bytes(P::config_path(*bridge))); }
  // Rewrites one key in a copy of the live config and stores the whole copy back. A discarded
  // value removes the key, which lets the tests tell a missing key from a stored null.
  void set(const char* key, const json& value) {
    json c = cfg();
    if (value.is_discarded()) c.erase(key);
    else c[key] = value;
    P::config_data(*bridge).store(c);
  }
  size_t journal(const std::string& entry) { return home.fakes.journal->count(entry); }
  // Counts the scripts that carry the state-sync marker. Other calls can push state too, so the
  // tests compare the count before and after the call under test and not with a fixed total.
  size_t snapshots() {
    size_t n = 0;
    for (const auto& s : window->scripts()) n += s.find("__qvSyncState") != std::string::npos;
    return n;
  }

  // Members are destroyed in reverse order, so the home with its fakes outlives the bridge that
  // was made from it.
  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
  std::shared_ptr<qv::test::RecordingPageWindow> window = std::make_shared<qv::test::RecordingPageWindow>();
};

// Marks "no such key" for set(). Null cannot serve for this, since it is itself one of the stored
// values under test.
const json kGone = json::value_t::discarded;

TEST_F(PageUtilities, TogglesFlipAndStoreTheirKeyMissingKeysStartFromTheirDefaults) {
  set("show_overlay", kGone);
  set("overlay_click_through", kGone);
  EXPECT_EQ(bridge->toggle_overlay_visibility(), json({{"ok", true}}));
  EXPECT_EQ(bridge->toggle_overlay_lock(), json({{"ok", true}}));
  // With both keys missing, the first flip gives false here and true for the click-through key, so
  // the flips started from true and false.
  EXPECT_EQ(file()["show_overlay"], false);
  EXPECT_EQ(file()["overlay_click_through"], true);
  EXPECT_EQ(journal("overlay.update_from_config"), 2u);
  bridge->toggle_overlay_visibility();
  bridge->toggle_overlay_lock();
  EXPECT_EQ(file()["show_overlay"], true);
  EXPECT_EQ(file()["overlay_click_through"], false);
}

// The hotkey thread and the page write different keys of one config. A writer that stored a stale
// copy would undo the other's last change, and the final values would show it.
TEST_F(PageUtilities, HotkeyTogglesBesidePageSavesKeepEachWritersLastValue) {
  set("show_overlay", true);
  const auto callbacks = bridge->_hotkey_callbacks();
  const auto toggle = callbacks.at("on_toggle_overlay");
  // The callback is captured by value, so the thread holds its own copy and not a reference to a
  // local of the test.
  auto hotkeys = qv::spawn_daemon("qv-hotkey-dispatch", [toggle] {
    for (int i = 0; i < 15; ++i) toggle();
  });
  for (int i = 0; i < 15; ++i) bridge->save_config(json{{"overlay_opacity", 0.5 + i / 100.0}});
  // The file is read only after the hotkey thread has finished, else a late flip could still
  // change it. ASSERT stops the test here if that takes over 30 seconds.
  ASSERT_TRUE(hotkeys.wait_for(30.0));
  EXPECT_EQ(file()["show_overlay"], false);  // fifteen flips
  // The last save has i = 14, so 0.5 + 14 / 100 = 0.64.
  EXPECT_DOUBLE_EQ(file()["overlay_opacity"].get<double>(), 0.64);
  EXPECT_EQ(cfg()["show_overlay"], false);
}

TEST_F(PageUtilities, APickedRegionIsStoredForTheGameAndAnsweredInThePickersForm) {
  set("game_profile", "Valorant");
  home.fakes.screen->set_pick_answer(qv::sound_core::ScreenRegion{5, 6, 30, 20});
  const json reply = bridge->pick_screen_region();
  const json region = {{"x", 5}, {"y", 6}, {"w", 30}, {"h", 20}, {"preset", false}};
  EXPECT_EQ(reply, json({{"ok", true}, {"region", region}}));
  EXPECT_EQ(file()["capture_region"], region);
  // The region is stored twice, as the current one and under the game's name, in the same x/y/w/h
  // form that the page gets back.
  EXPECT_EQ(file()["per_game_capture_regions"]["Valorant"], region);
  EXPECT_EQ(journal("screen_ocr.reset"), 1u);
}

TEST_F(PageUtilities, ACancelledPickChangesNothing) {
  // Gives the config file its stored content before the bytes are taken, so that the later
  // comparison has something to compare.
  bridge->save_config(json::object());
  const std::string before = qv::test::read_file_bytes(P::config_path(*bridge));
  const size_t pushed = snapshots();
  home.fakes.screen->set_pick_answer(std::nullopt);
  EXPECT_EQ(bridge->pick_screen_region(), json({{"ok", false}}));
  EXPECT_EQ(qv::test::read_file_bytes(P::config_path(*bridge)), before);
  EXPECT_EQ(snapshots(), pushed);
  // Shows that the picker did run, so the unchanged file comes from its empty answer.
  EXPECT_EQ(journal("screen_ocr.pick"), 1u);
}

TEST_F(PageUtilities, ResetDropsTheGamesEntryAndStoresItsPresetOrNothing) {
  const json mine = {{"x", 5}, {"y", 6}, {"w", 30}, {"h", 20}, {"preset", false}};
  set("game_profile", "");  // empty: the default game
  bridge->save_config(json{{"capture_region", mine}});
  bridge->save_config(json{{"per_game_capture_regions", {{"Dota 2", mine}, {"Rainbow Six Siege", mine}}}});
  // Both baselines are taken after the two saves, so whatever the saves caused is not counted
  // against the reset.
  const size_t resets = journal("screen_ocr.reset");
  const size_t pushed = snapshots();

  const json preset = {{"left", 24}, {"top", 700}, {"width", 620}, {"height", 230}, {"preset", true}};
  EXPECT_EQ(bridge->reset_game_capture_region(), json({{"ok", true}, {"region", preset}}));
  EXPECT_EQ(file()["capture_region"], preset);
  // Only the "Rainbow Six Siege" entry is gone, which shows the game that an empty profile stands
  // for. The other game's entry stays.
  EXPECT_EQ(file()["per_game_capture_regions"], json({{"Dota 2", mine}}));
  EXPECT_EQ(journal("screen_ocr.reset"), resets + 1);
  EXPECT_EQ(snapshots(), pushed + 1);

  set("game_profile", "Dota 2");  // a game without a preset
  EXPECT_EQ(bridge->reset_game_capture_region(), json({{"ok", true}, {"region", nullptr}}));
  EXPECT_TRUE(file()["capture_region"].is_null());
  // The last entry is removed but the map itself stays as an empty object.
  EXPECT_EQ(file()["per_game_capture_regions"], json::object());
}

TEST_F(PageUtilities, ThePreviewGetsTheLiveSettingsUnlessTheOverlayIsOff) {
  set("overlay_mode", "hud_banner");
  EXPECT_EQ(bridge->test_overlay_preview(), json({{"ok", true}}));
  EXPECT_EQ(home.fakes.overlay->last_test_config(), cfg());
  home.fakes.overlay->show_test_throws = true;
  EXPECT_THROW(bridge->test_overlay_preview(), std::runtime_error);

  // The overlay is switched off by a construction option, so this case needs a second bridge with
  // its own fakes and journal.
  qv::test::BridgeTestHome off_home;
  auto o = off_home.options();
  o.enable_overlay = false;
  auto off = off_home.make(std::move(o));
  EXPECT_EQ(off->test_overlay_preview(), json({{"ok", false}, {"error", "Overlay devre dışı."}}));
  EXPECT_EQ(off_home.fakes.journal->count("overlay.show_test_overlay"), 0u);
  off->shutdown();
}

TEST_F(PageUtilities, TheMicTestRunsWithTheStoredFlagAndAClampedVolume) {
  struct Row {
    json volume;  // discarded: the key is missing
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Percentages become fractions held within 0.45 and 1.0: 10 would be 0.1 and is raised to 0.45,
  // 200 would be 2.0 and is cut to 1.0. Numeric text counts as a number, "60.5" giving 0.605.
  // Null, NaN and unreadable text give 0.7, while a missing key gives 0.5.
  const std::vector<Row> rows = {{25, 0.45},  {10, 0.45},  {80, 0.8},     {200, 1.0},  {"abc", 0.7},
                                 {"nan", 0.7}, {nan, 0.7}, {"60.5", 0.605}, {nullptr, 0.7}, {kGone, 0.5}};
  for (const Row& r : rows) {
    set("headphone_volume", r.volume);
    bridge->test_mic_clarity();
    EXPECT_DOUBLE_EQ(home.fakes.engine->mic_test_calls().back().headphone_volume, r.expected) << r.volume.dump();
  }
  EXPECT_EQ(home.fakes.engine->mic_test_calls().back().duration_sec, 2.8);

  // The engine has the clarity flag before the test starts; its answer passes unchanged.
  const json answer = {{"ok", false}, {"error", "Mikrofon kaydı aktifken test başlatılamaz."}};
  home.fakes.engine->set_mic_test_answer(answer);
  for (const json& flag : {json(false), kGone, json(0), json("x")}) {
    set("mic_clarity_boost", flag);
    EXPECT_EQ(bridge->test_mic_clarity(), answer);
    // A missing flag counts as on and is tested first, so py_truthy never sees a discarded value.
    // Of the others, false and 0 are off and "x" is on.
    EXPECT_EQ(home.fakes.engine->mic_test_calls().back().clarity_boost, flag.is_discarded() || qv::py_truthy(flag));
  }
}

TEST(MicTestLive, TheEnginesOwnAnswerReachesThePageAsItsJson) {
  // Copies the current facility handles and empties only the numeric one, so the engine lacks just
  // that part. The override is declared before the bridge and therefore outlasts it.
  qv::sound_core::ScopedFacilityOverride no_fft([] {
    qv::sound_core::FacilityHandles h = qv::sound_core::facility_handles();
    h.numeric.reset();
    return h;
  }());
  qv::test::BridgeTestHome home;
  auto o = home.options();
  o.ports.make_audio_engine = nullptr;  // the live engine
  auto b = home.make(std::move(o));
  EXPECT_EQ(b->test_mic_clarity(), json({{"ok", false}, {"error", "Ses sürücüsü (PortAudio/FFTW) bulunamadı."}}));
  b->shutdown();
}

}  // namespace
