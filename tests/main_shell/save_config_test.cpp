// The settings save from the page: what is stored (forbidden keys, the normalised keys, the
// chat region per game), what it asks of the running client (reader, hotkeys, devices,
// captures, overlay), the snapshot and QA event, and its failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "main_shell/bridge.h"
#include "main_shell/page_script.h"
#include "support/fake_bridge_ports.h"
#include "support/recording_page_window.h"

namespace ms = qv::main_shell;
namespace fs = std::filesystem;
using qv::json;
using P = qv::test::BridgeTestPeer;

namespace {

// Returns the data of the events with this name, in the order they were written. A log that was
// never created gives an empty list, so a test can assert that nothing was recorded.
std::vector<json> qa_events(const std::string& path, const std::string& name) {
  std::vector<json> out;
  if (!fs::exists(path)) return out;
  std::istringstream in(qv::test::read_file_bytes(path));
  for (std::string line; std::getline(in, line);) {
    const json e = json::parse(line);
    if (e["event"] == name) out.push_back(e["data"]);
  }
  return out;
}

// Each test sends a patch through save_config and compares the copy in memory, the file on disk,
// the journal of calls made to the fakes and the scripts sent to the page. The journal counts add
// up over a test, so later expectations include the earlier saves.
class SaveConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the bridge is made, and removed only after its shutdown, so the whole life of the
    // bridge logs to this test's file.
    setenv("QV_QA_LOG_FILE", qa_path.c_str(), 1);
    bridge = home.make();
    bridge->attach_window(window);
    engine = home.fakes.engine;
  }
  void TearDown() override {
    bridge->shutdown();
    unsetenv("QV_QA_LOG_FILE");
  }

  // The configuration in memory; file() reads the saved one. They can differ after set() or a
  // failed write.
  json cfg() { return *P::config_data(*bridge).get(); }
  json file() { return json::parse(qv::test::read_file_bytes(P::config_path(*bridge))); }
  // Changes memory only. It bypasses save_config, so no file is written and none of the steps
  // after a save run.
  void set(const char* key, const json& value) {
    json c = cfg();
    c[key] = value;
    P::config_data(*bridge).store(c);
  }
  size_t journal(const std::string& entry) { return home.fakes.journal->count(entry); }
  std::vector<std::string> scripts() { return window->scripts(); }

  qv::test::BridgeTestHome home;
  // Must stay below home, because members are initialised in declaration order and this path is
  // built from home's root.
  const std::string qa_path = home.root() + "/qa.jsonl";
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
  std::shared_ptr<qv::test::FakeCaptureEngine> engine;
  std::shared_ptr<qv::test::RecordingPageWindow> window = std::make_shared<qv::test::RecordingPageWindow>();
};

TEST_F(SaveConfig, AnEmptyPatchStillRunsEveryAfterStep) {
  ASSERT_FALSE(fs::exists(P::config_path(*bridge)));
  // Counted before the save, so that calls made while the bridge was being set up do not matter.
  const size_t behaviour_before = journal("engine.configure_voice_behavior");
  const size_t devices_before = journal("engine.configure_devices");
  EXPECT_EQ(bridge->save_config(json::object()), json({{"ok", true}}));
  // The file receives the whole configuration, defaults included, even though the patch was empty.
  EXPECT_EQ(file()["target_lang"], "en");
  EXPECT_EQ(journal("engine.configure_voice_behavior"), behaviour_before + 1);
  EXPECT_EQ(journal("engine.configure_devices"), devices_before + 1);
  EXPECT_EQ(journal("screen_ocr.reset"), 0u);
  EXPECT_EQ(engine->register_calls.load(), 0);
  ASSERT_EQ(scripts().size(), 1u);
  EXPECT_EQ(ms::classify_page_script(scripts()[0]), ms::PageScriptKind::snapshot);
  const auto saved = qa_events(qa_path, "config_saved");
  ASSERT_EQ(saved.size(), 1u);
  // Compares the dumped text, so the order of the keys counts as well as their values.
  EXPECT_EQ(saved[0].dump(),
            R"({"voice_effect":"normal","profanity_filter_mode":"mask","mic_activation_mode":"ptt",)"
            R"("silence_timeout_sec":1.2,"idle_auto_pause_sec":180,"source_lang":"tr","target_lang":"en",)"
            R"("game_profile":"Rainbow Six Siege","headphone_tts_enabled":true,"monitor_headphone":true})");
  // A null patch is an empty one.
  EXPECT_EQ(bridge->save_config(nullptr), json({{"ok", true}}));
}

// Rows for one key show its rules: chat keys are trimmed, upper-cased and cut to 24 characters,
// with Y or T when empty or null. The ghost duration is held between 2 and 15 and rounded to one
// decimal, so 20 gives 15.0 and 3.14159 gives 3.1; text gives 4.5. Unknown keys are stored
// unchanged.
TEST_F(SaveConfig, NormalisedKeys) {
  struct Case {
    const char* key;
    json sent;
    json stored;
  } cases[] = {
      {"close_button_action", " EXIT ", "exit"},
      {"close_button_action", "quit", "minimize"},
      {"close_button_action", nullptr, "minimize"},
      {"auto_chat_channel", "All", "all"},
      {"auto_chat_channel", "everyone", "team"},
      {"game_team_chat_key", " f ", "F"},
      {"game_team_chat_key", "", "Y"},
      {"game_all_chat_key", nullptr, "T"},
      {"game_all_chat_key", std::string(30, 'k'), std::string(24, 'K')},
      {"game_team_chat_key", "ı", "I"},
      {"overlay_ghost_duration_sec", "uzun", 4.5},
      {"overlay_ghost_duration_sec", 20, 15.0},
      {"overlay_ghost_duration_sec", 1, 2.0},
      {"overlay_ghost_duration_sec", 3.14159, 3.1},
      {"voice_effect", " BASSBOOST_TROLL ", "normal"},  // voice_troll is off
      {"voice_effect", "robot", "robot"},
      {"some_unknown_key", json{{"a", 1}}, json{{"a", 1}}},
  };
  // All rows go through one bridge, so the next row overwrites what an earlier one stored for the
  // same key.
  for (const Case& c : cases) {
    bridge->save_config(json{{c.key, c.sent}});
    EXPECT_EQ(cfg()[c.key], c.stored) << c.key << " " << c.sent;
    EXPECT_EQ(file()[c.key], c.stored) << c.key << " " << c.sent;
  }
}

TEST_F(SaveConfig, ForbiddenKeysAreDropped) {
  // One patch mixes forbidden and allowed keys, which shows that the forbidden ones are dropped
  // singly and do not reject the save.
  bridge->save_config(json{{"session_token", "tok-123"}, {"openai_api_key", "sk-1"}, {"target_lang", "de"}});
  EXPECT_FALSE(cfg().contains("session_token"));
  EXPECT_FALSE(cfg().contains("openai_api_key"));
  EXPECT_EQ(cfg()["target_lang"], "de");
  // Searches the raw text, so a secret stored under some other key would be found too.
  const std::string text = qv::test::read_file_bytes(P::config_path(*bridge));
  EXPECT_EQ(text.find("tok-123"), std::string::npos);
  EXPECT_EQ(text.find("sk-1"), std::string::npos);
}

TEST_F(SaveConfig, UnfilteredModeNeedsTheConsent) {
  // The leading space does not get the value past the check. The mode falls back to mask, and the
  // consent request goes to the page ahead of the snapshot.
  bridge->save_config(json{{"profanity_filter_mode", " raw"}});
  EXPECT_EQ(cfg()["profanity_filter_mode"], "mask");
  ASSERT_GE(scripts().size(), 2u);
  EXPECT_EQ(scripts()[0], "window.__qvOpenUnfilteredConsent && window.__qvOpenUnfilteredConsent();");

  P::unfiltered_profanity_enabled(*bridge).store(true);
  bridge->save_config(json{{"profanity_filter_mode", "RAW"}});
  EXPECT_EQ(cfg()["profanity_filter_mode"], "RAW");  // stored as sent
}

TEST_F(SaveConfig, TrollPresetNeedsTheToggleAndNoKillForThePatchsGame) {
  // Advanced states are replaced as a whole: copy, change one entry, store. The other entries must
  // be carried along.
  json adv = *P::_advanced_states(*bridge).get();
  adv["voice_troll"] = true;
  P::_advanced_states(*bridge).store(adv);
  bridge->save_config(json{{"voice_effect", " BASSBOOST_TROLL "}});
  // The check recognises the preset despite spaces and case, but an allowed value is stored
  // exactly as sent.
  EXPECT_EQ(cfg()["voice_effect"], " BASSBOOST_TROLL ");

  // The switch is keyed by the lower-case game name and still matches "Valorant". The patch
  // changes the game and the effect together, so the effect must be judged against the new game,
  // not the one stored before.
  P::feature_kill_switches(*bridge).store(json::parse(R"({"valorant": {"voice_troll": true}})"));
  bridge->save_config(json{{"game_profile", "Valorant"}, {"voice_effect", "bassboost_troll"}});
  EXPECT_EQ(cfg()["voice_effect"], "normal");
}

TEST_F(SaveConfig, AnyHotkeyKeyReRegistersAll) {
  bridge->save_config(json{{"hotkey_voice_game", "M"}});
  EXPECT_EQ(engine->register_calls.load(), 1);
  bridge->save_config(json{{"hotkey_callout", "F2"}});
  EXPECT_EQ(engine->register_calls.load(), 2);
  // The second patch held only the callout key, yet both bindings arrive: registration uses the
  // merged configuration, not the patch.
  EXPECT_EQ(engine->last_bindings().at("hotkey_callout"), "F2");
  EXPECT_EQ(engine->last_bindings().at("hotkey_voice_game"), "M");
}

TEST_F(SaveConfig, RegionIsStoredForTheCurrentGame) {
  bridge->save_config(json{{"capture_region", json{{"x", 10}, {"y", 20}, {"w", 300}, {"h", 100}}}});
  // A region sent without a preset flag is stored with the flag false.
  const json expected = json::parse(R"({"x": 10, "y": 20, "w": 300, "h": 100, "preset": false})");
  EXPECT_EQ(cfg()["capture_region"], expected);
  EXPECT_EQ(cfg()["per_game_capture_regions"], json({{"Rainbow Six Siege", expected}}));
  EXPECT_EQ(file()["per_game_capture_regions"]["Rainbow Six Siege"], expected);
  EXPECT_EQ(journal("screen_ocr.reset"), 1u);

  // The left, top, width and height spelling is accepted too, and a preset flag that was sent is
  // kept.
  bridge->save_config(json{{"capture_region", json{{"left", 1}, {"top", 2}, {"width", 50}, {"height", 40}, {"preset", true}}}});
  EXPECT_EQ(cfg()["capture_region"]["preset"], true);

  // A width of 23 is too small to use and is treated like null: the region is cleared and the
  // current game's entry leaves the map, so the old region cannot come back with a later game
  // change.
  for (const json& unusable : {json{{"x", 10}, {"y", 20}, {"w", 23}, {"h", 100}}, json(nullptr)}) {
    bridge->save_config(json{{"capture_region", unusable}});
    EXPECT_TRUE(cfg()["capture_region"].is_null());
    EXPECT_EQ(cfg()["per_game_capture_regions"], json::object());
  }
  // One reset for each of the four saves that carried a region, usable or not.
  EXPECT_EQ(journal("screen_ocr.reset"), 4u);
}

TEST_F(SaveConfig, AGameChangeBringsItsOwnRegionElseThePreset) {
  const json mine = json::parse(R"({"x": 5, "y": 6, "w": 100, "h": 50, "preset": false})");
  set("per_game_capture_regions", json{{"Valorant", mine}, {"Rainbow Six Siege", "broken"}});
  // The kill switch concerns only the game that the first save below changes to.
  P::feature_kill_switches(*bridge).store(json::parse(R"({"valorant": {"auto_chat": true}})"));
  json adv = *P::_advanced_states(*bridge).get();
  adv["auto_chat"] = true;
  P::_advanced_states(*bridge).store(adv);

  // The patch names only the game; its region comes from the per-game map.
  bridge->save_config(json{{"game_profile", "Valorant"}});
  EXPECT_EQ(cfg()["capture_region"], mine);
  EXPECT_EQ(journal("screen_ocr.reset"), 1u);
  EXPECT_EQ((*P::_advanced_states(*bridge).get())["auto_chat"], false);  // switches of the new game enforced

  // This game's entry is a string, not a region, so the preset is used instead.
  bridge->save_config(json{{"game_profile", "Rainbow Six Siege"}});
  EXPECT_EQ(cfg()["capture_region"],
            json::parse(R"({"left": 24, "top": 700, "width": 620, "height": 230, "preset": true})"));
  EXPECT_EQ(cfg()["per_game_capture_regions"]["Rainbow Six Siege"], "broken");  // the map is left alone

  bridge->save_config(json{{"game_profile", "Rainbow Six Siege"}});  // same game: nothing moves
  EXPECT_EQ(journal("screen_ocr.reset"), 2u);

  // With both keys in one patch the region is filed under the new game, replacing the width of 100
  // stored there.
  bridge->save_config(json{{"game_profile", "Valorant"}, {"capture_region", json{{"x", 1}, {"y", 1}, {"w", 40}, {"h", 40}}}});
  EXPECT_EQ(cfg()["per_game_capture_regions"]["Valorant"]["w"], 40);
}

TEST_F(SaveConfig, WhileRunningCapturesFollowTheSettings) {
  // Stopped: nothing starts or stops.
  bridge->save_config(json{{"live_voice_caption_enabled", true}, {"mic_activation_mode", "vad"}});
  // Adding the two counts checks in one line that both are zero.
  EXPECT_EQ(journal("engine.start_loopback") + journal("engine.start_mic_vad"), 0u);

  P::running(*bridge).store(true);
  // Captions were already stored as on by the save above. Sending the key again while running
  // still starts the loopback, so the step follows the key in the patch and not a change of its
  // value.
  bridge->save_config(json{{"live_voice_caption_enabled", true}});
  EXPECT_EQ(journal("engine.start_loopback"), 1u);
  EXPECT_EQ(journal("engine.start_mic_vad"), 1u);  // on every save while the mode is hands-free

  P::_snippet_active(*bridge).store(true);
  bridge->save_config(json{{"live_voice_caption_enabled", false}});
  EXPECT_EQ(journal("engine.stop_loopback"), 0u);  // the snippet holds on to its capture
  P::_snippet_active(*bridge).store(false);
  // The stored value is already false from the save before, yet this one stops the capture, so the
  // stop held back by the snippet is not lost once the key is sent again.
  bridge->save_config(json{{"live_voice_caption_enabled", false}});
  EXPECT_EQ(journal("engine.stop_loopback"), 1u);

  bridge->save_config(json{{"loopback_device_index", 7}});  // captions off: no restart
  EXPECT_EQ(journal("engine.start_loopback"), 1u);
  set("live_voice_caption_enabled", true);
  // Captions are on now, so a new loopback device means a stop and a fresh start, bringing both
  // counts to 2.
  bridge->save_config(json{{"loopback_device_index", 8}, {"mic_activation_mode", "ptt"}});
  EXPECT_EQ(journal("engine.stop_loopback"), 2u);
  EXPECT_EQ(journal("engine.start_loopback"), 2u);
  EXPECT_EQ(engine->devices().second, 8);
  EXPECT_EQ(journal("engine.stop_mic_vad"), 1u);  // hands-free ran, the mode left it
}

TEST_F(SaveConfig, AHiddenOverlayIsTouchedOnlyByItsOwnKeys) {
  set("show_overlay", false);
  bridge->save_config(json{{"target_lang", "de"}});
  EXPECT_EQ(journal("overlay.update_from_config"), 0u);
  // An overlay key reaches the overlay even while it is hidden.
  bridge->save_config(json{{"overlay_opacity", 0.5}});
  EXPECT_EQ(journal("overlay.update_from_config"), 1u);
  EXPECT_EQ(home.fakes.overlay->last_config()["overlay_opacity"], 0.5);
  bridge->save_config(json{{"show_overlay", true}});
  // The overlay is shown now, so an unrelated key updates it as well: opacity, show and language
  // make three.
  bridge->save_config(json{{"target_lang", "fr"}});
  EXPECT_EQ(journal("overlay.update_from_config"), 3u);
}

TEST_F(SaveConfig, ANonMapPatchFailsBeforeAnyKeyAndFreesTheLock) {
  // A list of pairs could be read as a map, but it is refused before anything is stored or
  // written.
  EXPECT_THROW(bridge->save_config(json::array({json::array({"target_lang", "de"})})), std::invalid_argument);
  EXPECT_EQ(cfg()["target_lang"], "en");
  EXPECT_FALSE(fs::exists(P::config_path(*bridge)));
  bool free = false;
  // The lock is recursive, so try_lock on the test's own thread would succeed even if the failed
  // save still held it. Only another thread can tell.
  std::thread([&] {
    free = P::_config_lock(*bridge).try_lock();
    if (free) P::_config_lock(*bridge).unlock();
  }).join();
  EXPECT_TRUE(free);
  EXPECT_TRUE(scripts().empty());
}

TEST_F(SaveConfig, AFailedWriteFailsTheCallAndKeepsTheKeys) {
  // A directory at the file's path makes the write itself fail, after the keys have been taken
  // into memory.
  fs::create_directories(P::config_path(*bridge));  // a folder where the file must go
  EXPECT_ANY_THROW(bridge->save_config(json{{"target_lang", "de"}, {"theme", "dawn"}}));
  EXPECT_EQ(cfg()["target_lang"], "de");
  EXPECT_EQ(cfg()["theme"], "dawn");
  // The steps after the write are not reached: the page gets no snapshot and no event is recorded.
  EXPECT_TRUE(scripts().empty());
  EXPECT_TRUE(qa_events(qa_path, "config_saved").empty());
  // The directory has to go first, or the next save would fail in the same way.
  fs::remove_all(P::config_path(*bridge));
  bridge->save_config(json::object());
  EXPECT_EQ(file()["theme"], "dawn");  // the next successful write carries them
}

}  // namespace
