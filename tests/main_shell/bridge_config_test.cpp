/*
 * Checks how the bridge loads, repairs and saves its settings, mainly by writing a
 * client_config.json, building a bridge on it and comparing the settings map, the bytes on disk
 * and the recent events. BridgeTestHome supplies the folder and the bridge, and BridgeTestPeer
 * opens the bridge's lock, map and switches to the test. A file has to be written before make(),
 * because construction loads it. Loading leaves the settings file as it is; _persist_config()
 * cleans the map, writes it out and, after a damaged load, first keeps the old file as .bad. The
 * last tests feed raw values straight to the voice and language cleaners.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/json_parse.h"
#include "common/json_text.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_config.h"
#include "support/fake_bridge_ports.h"

namespace ms = qv::main_shell;
namespace fs = std::filesystem;
using qv::json;
using qv::test::BridgeTestHome;
using qv::test::BridgeTestPeer;
using qv::test::read_file_bytes;
using qv::test::write_file_bytes;

namespace {

std::string config_file(BridgeTestHome& home) { return home.data_dir() + "/client_config.json"; }

// Gives a copy, so a test can change it freely; nothing reaches the bridge until the copy is
// stored back.
json config_of(ms::DesktopWebViewBridge& b) { return *BridgeTestPeer::config_data(b).get(); }

// Replaces one settings key as every caller does: under the lock, copy, change, publish, save.
void save_key(ms::DesktopWebViewBridge& b, const std::string& key, const json& value) {
  // Held from the copy to the save. If two writers could both copy the same map, the later store
  // would drop the earlier one's key. The mutex is recursive, so a nested lock on this thread does
  // not block.
  std::lock_guard<std::recursive_mutex> lock(BridgeTestPeer::_config_lock(b));
  json cfg = config_of(b);
  cfg[key] = value;
  // Replaces the map as a whole instead of editing it in place, so a reader holding the former one
  // is not disturbed.
  BridgeTestPeer::config_data(b).store(std::move(cfg));
  b._persist_config();
}

// Building a bridge with no file to load leaves the defaults exactly as the table has them, so the
// table itself is the value to compare with.
json defaults_after_construction() { return ms::DEFAULT_WEBVIEW_CONFIG; }

TEST(BridgeSettingsFile, DefaultsAreWrittenByteExactWithCrLf) {
  BridgeTestHome home;
  auto b = home.make();
  b->_persist_config();
  // The order of the keys is part of the expectation: settings are written in the order of the
  // defaults, two spaces per level.
  const std::vector<std::string> lines = {
      "{",
      "  \"app_language\": \"tr\",",
      "  \"profanity_filter_mode\": \"mask\",",
      "  \"game_profile\": \"Rainbow Six Siege\",",
      "  \"source_lang\": \"tr\",",
      "  \"target_lang\": \"en\",",
      "  \"team_source_lang\": \"auto\",",
      "  \"quick_target_langs\": [",
      "    \"en\",",
      "    \"de\",",
      "    \"ru\",",
      "    \"fr\",",
      "    \"es\",",
      "    \"tr\"",
      "  ],",
      "  \"translation_engine\": \"pro_cloud\",",
      "  \"theme\": \"obsidian\",",
      "  \"show_overlay\": true,",
      "  \"overlay_mode\": \"panel\",",
      "  \"overlay_x\": 60,",
      "  \"overlay_y\": 60,",
      "  \"overlay_w\": 520,",
      "  \"overlay_h\": 340,",
      "  \"overlay_opacity\": 0.85,",
      "  \"overlay_click_through\": false,",
      "  \"overlay_ghost_duration_sec\": 4.5,",
      "  \"manual_clipboard_mode\": true,",
      "  \"auto_copy_translation\": true,",
      "  \"headphone_tts_enabled\": true,",
      "  \"live_voice_caption_enabled\": true,",
      "  \"monitor_headphone\": true,",
      "  \"mic_clarity_boost\": true,",
      "  \"ghost_overlay_enabled\": true,",
      "  \"input_device_index\": null,",
      "  \"game_output_device_index\": null,",
      "  \"loopback_device_index\": null,",
      "  \"game_volume\": 40,",
      "  \"headphone_volume\": 25,",
      "  \"voice_effect\": \"normal\",",
      "  \"tts_voice_gender\": \"male\",",
      "  \"mic_activation_mode\": \"ptt\",",
      "  \"silence_timeout_sec\": 1.2,",
      "  \"idle_auto_pause_sec\": 180,",
      "  \"hotkey_voice_game\": \"M\",",
      "  \"hotkey_voice_chat\": \"N\",",
      "  \"hotkey_game_ptt\": \"V\",",
      "  \"auto_chat_channel\": \"team\",",
      "  \"game_team_chat_key\": \"Y\",",
      "  \"game_all_chat_key\": \"T\",",
      "  \"hotkey_listen_team\": \"F11\",",
      "  \"hotkey_lang_cycle\": \"F6\",",
      "  \"hotkey_callout\": \"F7\",",
      "  \"hotkey_screen_read\": \"F8\",",
      "  \"hotkey_ov_toggle\": \"F9\",",
      "  \"hotkey_ov_lock\": \"F10\",",
      "  \"close_button_action\": \"minimize\",",
      "  \"capture_region\": null,",
      "  \"per_game_capture_regions\": {},",
      "  \"advanced_states\": {",
      "    \"auto_chat\": false,",
      "    \"auto_ptt\": false,",
      "    \"screen_read\": false,",
      "    \"voice_troll\": false",
      "  }",
      "}",
  };
  std::string expected;
  // The line break goes before each line but the first, so the expected file has no break after
  // the closing brace.
  for (size_t i = 0; i < lines.size(); ++i) expected += (i ? "\r\n" : "") + lines[i];
  EXPECT_EQ(read_file_bytes(config_file(home)), expected);
  // The other tests count from this number: 52 is the defaults plus one unknown key, and a whole
  // map has at least 51.
  EXPECT_EQ(ms::DEFAULT_WEBVIEW_CONFIG.size(), 51u);
  // Nothing changed in between: the same bytes again.
  b->_persist_config();
  EXPECT_EQ(read_file_bytes(config_file(home)), expected);
}

// One file to load and what must come of it. The two flags part ways in the case without a file,
// which loads the defaults but leaves nothing to keep as .bad.
struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no file
  bool equals_defaults;
  bool kept_as_bad;
};

TEST(BridgeSettingsFile, FilesThatGiveNoObjectLoadDefaultsAndAreKeptAsBadAtTheFirstSave) {
  // The object itself is one level, so 999 arrays inside it make 1000 levels, which is refused,
  // and 998 make 999, which loads. A byte order mark ahead of the object does no harm, while an
  // empty file counts as damaged.
  const std::vector<LoadCase> cases = {
      {"none", std::nullopt, true, false},
      {"list", "[1, 2]", true, true},
      {"empty", "", true, true},
      {"malformed", "{\"theme\": \"x\",", true, true},
      {"bom object", "\xEF\xBB\xBF{\"theme\": \"neon\"}", false, false},
      // Past the writer's depth: refused before any value is built (it used to overflow the stack).
      {"60000 levels deep", "{\"theme\": \"neon\", \"x\": " + std::string(59999, '[') + std::string(59999, ']') + "}",
       true, true},
      // As deep as the parser reads, but the page's snapshot holds the map one level down.
      {"1000 levels deep", "{\"theme\": \"neon\", \"x\": " + std::string(999, '[') + std::string(999, ']') + "}",
       true, true},
      // One level less: loads, and every later save still works.
      {"999 levels deep", "{\"theme\": \"neon\", \"x\": " + std::string(998, '[') + std::string(998, ']') + "}",
       false, false},
      // Numbers no double holds make the text malformed.
      {"1e400", "{\"theme\": \"neon\", \"overlay_x\": 1e400}", true, true},
      {"-1e400", "{\"theme\": \"neon\", \"overlay_x\": -1e400}", true, true},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeTestHome home;
    if (c.file) write_file_bytes(config_file(home), *c.file);
    auto b = home.make();
    const json cfg = config_of(*b);
    EXPECT_EQ(cfg == defaults_after_construction(), c.equals_defaults);
    // These files set the theme to "neon", which shows that their values were taken and not just
    // that the map differs.
    if (!c.equals_defaults) {
      EXPECT_EQ(cfg["theme"], "neon");
    }
    // Loading writes nothing.
    EXPECT_EQ(fs::exists(config_file(home)), c.file.has_value());
    // The damaged file is copied aside at this point and not at load, so a bridge that saves
    // nothing leaves the disk as it found it.
    b->_persist_config();
    EXPECT_EQ(fs::exists(config_file(home) + ".bad"), c.kept_as_bad);
    if (c.kept_as_bad) {
      // The copy holds the user's bytes unchanged, so entries can still be rescued from it by
      // hand.
      EXPECT_EQ(read_file_bytes(config_file(home) + ".bad"), *c.file);
      const auto events = b->_recent_events_copy();
      // The user hears of it once, in a line that names the copy.
      ASSERT_EQ(events.size(), 1u);
      EXPECT_NE(events[0].find("client_config.json.bad"), std::string::npos);
    }
    EXPECT_EQ(json::parse(read_file_bytes(config_file(home))), config_of(*b));
    // Only the first save keeps a copy.
    fs::remove(config_file(home) + ".bad");
    // With the copy deleted, a second save must not make another. By now the settings file is the
    // bridge's own, and a new copy would hold that instead of the user's text.
    b->_persist_config();
    EXPECT_FALSE(fs::exists(config_file(home) + ".bad"));
  }
}

// A save killed midway leaves its temporary; the next start removes it and keeps the settings.
TEST(BridgeSettingsFile, StartRemovesTemporariesThatKilledSavesLeft) {
  BridgeTestHome home;
  write_file_bytes(config_file(home), R"({"theme": "neon"})");
  const std::string stale = config_file(home) + ".1.0123456789ab.tmp";
  write_file_bytes(stale, R"({"theme": "half)");
  // Set back two minutes so that it looks like a leftover; a fresh temporary could belong to a
  // save still under way.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  auto b = home.make();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(config_of(*b)["theme"], "neon");
  b->_persist_config();
  // The save in this test must clean up after itself too, so no temporary of either kind may
  // remain.
  for (const auto& e : fs::directory_iterator(home.data_dir())) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// Whatever the loader keeps reaches the page, saves and exports; a file one level deeper is
// damaged as a whole. The deep value sits where users' own entries go: a callout, a game's region.
TEST(BridgeSettingsFile, DeepestKeptSettingsTravelInEveryCarrier) {
  // The value sits three levels down: the map, the list of callouts and the callout itself. 997
  // arrays bring that to 1000 levels, which is refused, and 996 to 999. The number in the middle
  // adds no level.
  auto callout_file = [](int levels) {
    return R"({"custom_callouts": [{"label": "a", "text": "b", "x": )" + std::string(levels, '[') + "1" +
           std::string(levels, ']') + "}]}";
  };
  // Three levels here as well: the map, the table of regions and the game's entry. The limits are
  // therefore the same as for callouts.
  auto region_file = [](int levels) {
    return R"({"per_game_capture_regions": {"Valorant": {"x": 1, "y": 2, "w": 30, "h": 40, "d": )" +
           std::string(levels, '[') + "1" + std::string(levels, ']') + "}}}";
  };
  struct Case {
    const char* name;
    std::string file;
    bool kept;
  };
  const Case cases[] = {
      {"callout at the parser's limit", callout_file(997), false},
      {"callout one level less", callout_file(996), true},
      {"region at the parser's limit", region_file(997), false},
      {"region one level less", region_file(996), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeTestHome home;
    write_file_bytes(config_file(home), c.file);
    auto b = home.make();
    const json cfg = config_of(*b);
    EXPECT_EQ(cfg == defaults_after_construction(), !c.kept);
    // The snapshot wraps the settings in a further level, so it is the first carrier to fail if
    // the loader let too deep a map through.
    EXPECT_NO_THROW(qv::json_text(b->_snapshot()));
    EXPECT_NO_THROW(b->save_config(json::object()));
    const json exported = b->export_diagnostics();
    ASSERT_TRUE(exported["ok"].get<bool>()) << exported;
    const json bundle = json::parse(read_file_bytes(exported["path"].get<std::string>()));
    // The defaults have no custom_callouts and an empty table of regions, so either sign means
    // that the user's deep entry reached the exported bundle.
    EXPECT_EQ(bundle["settings"].contains("custom_callouts") || bundle["settings"]["per_game_capture_regions"].size() == 1,
              c.kept);
    EXPECT_EQ(fs::exists(config_file(home) + ".bad"), !c.kept);
    b->shutdown();
  }
}

// A save that would nest the map past what its carriers write is refused whole.
TEST(BridgeSettingsFile, ASaveThatWouldNestTooDeeplyIsRefusedAndChangesNothing) {
  BridgeTestHome home;
  auto b = home.make();
  // `levels` arrays inside one another, the innermost empty.
  auto deep = [](int levels) { return json::parse(std::string(levels, '[') + std::string(levels, ']')); };
  // 998 arrays and the map around them make 999 levels, the deepest that is accepted.
  EXPECT_NO_THROW(b->save_config(json{{"zz_deep", deep(998)}}));
  EXPECT_EQ(qv::json_depth(config_of(*b)), 999);
  const std::string file_before = read_file_bytes(config_file(home));
  // One array more makes 1000. The harmless theme travels in the same call to show that a refused
  // save applies no part of what it was given.
  EXPECT_THROW(b->save_config(json{{"theme", "neon"}, {"zz_deep", deep(999)}}), std::invalid_argument);
  EXPECT_EQ(config_of(*b)["theme"], "obsidian");
  // The refusal comes before any writing, so the file still has the state of the last good save,
  // byte for byte.
  EXPECT_EQ(read_file_bytes(config_file(home)), file_before);
  EXPECT_NO_THROW(qv::json_text(b->_snapshot()));
  b->shutdown();
}

TEST(BridgeSettingsFile, ForbiddenKeysNeverEnterAndUnknownKeysFollowTheDefaults) {
  BridgeTestHome home;
  write_file_bytes(config_file(home),
                   R"({"zz_custom": {"a": 1}, "session_token": "tok", "password": "pw", "api_key": "k",)"
                   R"( "theme": "neon", "overlay_x": "left"})");
  auto b = home.make();
  json cfg = config_of(*b);
  for (const char* key : {"session_token", "password", "api_key"}) EXPECT_FALSE(cfg.contains(key)) << key;
  EXPECT_EQ(cfg["overlay_x"], 60);  // a value of the wrong kind counts as absent
  // The 51 defaults and zz_custom. The three forbidden keys are dropped, and overlay_x is a
  // default key that merely gets its own value back.
  EXPECT_EQ(cfg.size(), 52u);
  // Unknown keys come after the defaults, though this one stands first in the file.
  EXPECT_EQ(std::prev(cfg.end()).key(), "zz_custom");

  // A forbidden key that reaches the map later is still never written.
  save_key(*b, "refresh_token", "secret-refresh");
  const std::string text = read_file_bytes(config_file(home));
  EXPECT_EQ(text.find("refresh_token"), std::string::npos);
  EXPECT_EQ(text.find("session_token"), std::string::npos);
  // The save cleans the live map as well as the file, so the key does not stay in memory either.
  EXPECT_FALSE(config_of(*b).contains("refresh_token"));
  const json written = json::parse(text);
  EXPECT_EQ(std::prev(written.end()).key(), "zz_custom");
  EXPECT_EQ(written["zz_custom"], json({{"a", 1}}));
}

TEST(BridgeSettingsFile, ValuesOfTheWrongKindLoadAsTheirDefaultsAndTheFileIsKeptAsBad) {
  BridgeTestHome home;
  // The kinds are judged by the table of defaults, with some leeway. A whole number will do where
  // the default is a fraction, and 0 where it is a switch, but 12.5 is refused for a whole number.
  // Settings that are null by default still have a kind: a device index takes a number, while
  // capture_region does not take a list.
  const std::string file =
      R"({"overlay_x": "left", "game_volume": "loud", "theme": [1, 2], "hotkey_ov_toggle": {"k": "F9"},)"
      R"( "show_overlay": "yes", "overlay_y": 12.5, "capture_region": [0, 0, 10, 10], "voice_effect": 5,)"
      // Kept: every kind the table allows, and keys it does not know.
      R"( "overlay_w": 700, "overlay_opacity": 1, "input_device_index": 3, "loopback_device_index": null,)"
      R"( "game_output_device_index": 2, "capture_region_x": "left", "hotkey_callout": "",)"
      R"( "per_game_capture_regions": {"R6": {"x": 1}}, "overlay_click_through": true, "monitor_headphone": 0})";
  write_file_bytes(config_file(home), file);
  auto b = home.make();
  const json cfg = config_of(*b);
  // In the order of the defaults.
  const std::vector<std::string> reset = {"theme",       "show_overlay", "overlay_x",        "overlay_y",
                                          "game_volume", "voice_effect", "hotkey_ov_toggle", "capture_region"};
  // Only the value at fault is reset; the rest of the file still counts, unlike a file that gives
  // no object at all.
  for (const std::string& key : reset) EXPECT_EQ(cfg[key], ms::DEFAULT_WEBVIEW_CONFIG[key]) << key;
  EXPECT_EQ(cfg["overlay_w"], 700);
  EXPECT_EQ(cfg["overlay_opacity"], 1);
  EXPECT_EQ(cfg["input_device_index"], 3);
  EXPECT_TRUE(cfg["loopback_device_index"].is_null());
  EXPECT_EQ(cfg["game_output_device_index"], 2);
  // Not a key of the table, so nothing is known of its kind and the text stays as it is.
  EXPECT_EQ(cfg["capture_region_x"], "left");
  EXPECT_EQ(cfg["hotkey_callout"], "");
  EXPECT_EQ(cfg["per_game_capture_regions"], json({{"R6", {{"x", 1}}}}));
  EXPECT_EQ(cfg["overlay_click_through"], true);
  EXPECT_EQ(cfg["monitor_headphone"], 0);

  // One line per key, naming it.
  const auto events = b->_recent_events_copy();
  ASSERT_EQ(events.size(), reset.size());
  // The blanks around the name keep a key from matching inside a longer one, and the position ties
  // each line to the order of the defaults.
  for (size_t i = 0; i < reset.size(); ++i) EXPECT_NE(events[i].find(" " + reset[i] + " "), std::string::npos) << events[i];

  EXPECT_FALSE(fs::exists(config_file(home) + ".bad")) << "loading writes nothing";
  b->_persist_config();
  // One bad value is enough for the whole file to be kept aside, since the save below replaces
  // that value with its default.
  EXPECT_EQ(read_file_bytes(config_file(home) + ".bad"), file);
  EXPECT_EQ(json::parse(read_file_bytes(config_file(home)))["overlay_x"], 60);
}

TEST(BridgeSettingsFile, AWellTypedFileLoadsAsStoredAndIsNotKeptAside) {
  BridgeTestHome home;
  json stored = ms::DEFAULT_WEBVIEW_CONFIG;
  stored["overlay_x"] = -40;
  stored["overlay_opacity"] = 0.5;
  // The shape capture_region takes once it is set: an object with the corner, the size and the
  // preset mark, where the default is null.
  stored["capture_region"] = {{"x", 1}, {"y", 2}, {"w", 300}, {"h", 90}, {"preset", false}};
  stored["input_device_index"] = 4;
  stored["hotkey_ov_toggle"] = "ctrl+F9";
  write_file_bytes(config_file(home), stored.dump());
  auto b = home.make();
  // Compared as a whole, so the stored values have to be ones that the loader's clean-up leaves
  // alone, such as an index of 4 or an opacity of 0.5.
  EXPECT_EQ(config_of(*b), stored);
  EXPECT_TRUE(b->_recent_events_copy().empty());
  b->_persist_config();
  EXPECT_FALSE(fs::exists(config_file(home) + ".bad"));
}

TEST(BridgeSettingsFile, LoadNormalisesLanguagesAdvancedStatesTrollPresetAndSubtitleTime) {
  struct Case {
    const char* file;
    const char* key;
    json expected;
  };
  // A lone quick language is filled up with the defaults, while two or more stay as given once
  // region tags and repeats are gone: "EN-us", "pt_BR", "en" become en and pt. The switches are
  // reduced to the four known ones as true or false. The troll effect needs its switch on,
  // whatever its blanks and capitals. The subtitle time stops at 15 and is rounded to one decimal,
  // where the exact tie 2.25 goes to the even 2.2.
  const std::vector<Case> cases = {
      {R"({"quick_target_langs": ["de"]})", "quick_target_langs", {"de", "en", "ru", "fr", "es", "tr"}},
      {R"({"quick_target_langs": "de"})", "quick_target_langs", {"en", "de", "ru", "fr", "es", "tr"}},
      {R"({"quick_target_langs": ["EN-us", "pt_BR", "en"]})", "quick_target_langs", {"en", "pt"}},
      {R"({"advanced_states": {"voice_troll": 1, "x": 2}})", "advanced_states",
       {{"auto_chat", false}, {"auto_ptt", false}, {"screen_read", false}, {"voice_troll", true}}},
      {R"({"advanced_states": [1]})", "advanced_states",
       {{"auto_chat", false}, {"auto_ptt", false}, {"screen_read", false}, {"voice_troll", false}}},
      {R"({"voice_effect": "bassboost_troll"})", "voice_effect", "normal"},
      {R"({"voice_effect": " BASSBOOST_TROLL"})", "voice_effect", "normal"},
      {R"({"voice_effect": "bassboost_troll", "advanced_states": {"voice_troll": true}})", "voice_effect",
       "bassboost_troll"},
      {R"({"overlay_ghost_duration_sec": "20"})", "overlay_ghost_duration_sec", 15.0},
      {R"({"overlay_ghost_duration_sec": null})", "overlay_ghost_duration_sec", 4.5},
      {R"({"overlay_ghost_duration_sec": 2.25})", "overlay_ghost_duration_sec", 2.2},
      {R"({"app_language": "ja"})", "app_language", "tr"},
      {R"({"team_source_lang": "xx"})", "team_source_lang", "auto"},
      {R"({"target_lang": 42})", "target_lang", "en"},
      {R"({"mic_activation_mode": " VAD "})", "mic_activation_mode", "vad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    BridgeTestHome home;
    write_file_bytes(config_file(home), c.file);
    auto b = home.make();
    EXPECT_EQ(config_of(*b)[c.key], c.expected);
    // The bridge's own switches agree with the settings copy.
    EXPECT_EQ(*BridgeTestPeer::_advanced_states(*b).get(), config_of(*b)["advanced_states"]);
  }
}

TEST(BridgeSettingsFile, SaveCreatesTheFolderAndAFailedRenameThrowsWithTheMapAlreadyCleaned) {
  BridgeTestHome home;
  ms::BridgeOptions o = home.options();
  // Neither folder of this path exists yet, so the save has to make both.
  o.config_path = home.root() + "/elsewhere/deeper/settings.json";
  auto b = home.make(o);
  b->_persist_config();
  EXPECT_TRUE(fs::is_regular_file(*o.config_path));

  // A folder in the file's place: the move over it fails, the folder stays.
  BridgeTestHome home2;
  ms::BridgeOptions o2 = home2.options();
  o2.config_path = home2.root() + "/taken";
  // A file can't be renamed over a folder, so this makes the last step of the save fail after the
  // steps before it have run.
  fs::create_directories(*o2.config_path + "/inside");
  auto b2 = home2.make(o2);
  {
    std::lock_guard<std::recursive_mutex> lock(BridgeTestPeer::_config_lock(*b2));
    json cfg = config_of(*b2);
    cfg["password"] = "pw";
    cfg["overlay_ghost_duration_sec"] = "99";
    // Stored without a save, so that the forbidden key and the time out of range are still in the
    // map when the save starts.
    BridgeTestPeer::config_data(*b2).store(cfg);
  }
  EXPECT_ANY_THROW(b2->_persist_config());
  const json after = config_of(*b2);
  // The cleaned map is published before the file is written, so a failed save does not bring the
  // forbidden key back.
  EXPECT_FALSE(after.contains("password"));
  // The text "99" is read as a number and cut to the upper limit of 15.
  EXPECT_EQ(after["overlay_ghost_duration_sec"], 15.0);
  EXPECT_TRUE(fs::is_directory(*o2.config_path + "/inside"));
  // The lock is free again for the next caller.
  std::thread other([&] { EXPECT_TRUE(BridgeTestPeer::_config_lock(*b2).try_lock()); BridgeTestPeer::_config_lock(*b2).unlock(); });
  other.join();
}

TEST(BridgeSettingsFile, ConcurrentSavesKeepEachWritersLastValueAndReadersSeeWholeMaps) {
  BridgeTestHome home;
  auto b = home.make();
  constexpr int kWriters = 8;
  constexpr int kRounds = 15;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // w is copied because the loop changes it while the thread runs; the rest outlives the threads
    // and is taken by reference.
    threads.emplace_back([&, w] {
      // Each writer has its own key and counts it up to 15, so a lost update shows as a missing
      // key or a lower number.
      for (int r = 1; r <= kRounds; ++r) save_key(*b, "writer_" + std::to_string(w), r);
    });
  }
  std::atomic<int> bad_snapshots{0};
  for (int r = 0; r < 8; ++r) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        const auto snapshot = BridgeTestPeer::config_data(*b).get();
        // The defaults are present from construction on, so a snapshot with fewer keys would be
        // one caught half built. get() is called without the lock on purpose: readers rely on the
        // published map alone.
        if (!snapshot->contains("advanced_states") || snapshot->size() < 51) ++bad_snapshots;
      }
    });
  }
  // The writers are joined first and the readers stopped afterwards, so snapshots are taken for as
  // long as there is writing.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  stop = true;
  // The readers were added after the writers, so they start at index kWriters.
  for (size_t i = kWriters; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(bad_snapshots.load(), 0);
  // Reads the file and not the map: the last save on disk must hold every writer's final value.
  const json file = json::parse(read_file_bytes(config_file(home)));
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(file["writer_" + std::to_string(w)], kRounds) << w;
}

TEST(BridgeVoiceBehavior, SanitiserKeepsValidValuesAndRepairsTheRest) {
  struct Case {
    const char* key;
    json value;
    json expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Silence time is kept within 0.5 and 4 with two decimals. The rounding works on the stored
  // double: 1.005 lies just below its decimal value and gives 1.0, 2.345 just above and gives
  // 2.35. The idle time is cut to a whole number and kept within 30 and 900, so 180.7 gives 180
  // and -45.9 gives 30. Numbers in text are read, and true counts as 1. Not-a-number ends at the
  // upper limit for silence but at the default for the idle time.
  const std::vector<Case> cases = {
      {"tts_voice_gender", " Female ", "female"},
      {"tts_voice_gender", "FEMALE", "female"},
      {"tts_voice_gender", "robot", "male"},
      {"tts_voice_gender", nullptr, "male"},
      {"tts_voice_gender", "", "male"},
      {"tts_voice_gender", true, "male"},
      {"mic_activation_mode", "VAD", "vad"},
      {"mic_activation_mode", "hold", "ptt"},
      {"mic_activation_mode", "", "ptt"},
      {"silence_timeout_sec", 0.1, 0.5},
      {"silence_timeout_sec", 9, 4.0},
      {"silence_timeout_sec", "abc", 1.2},
      {"silence_timeout_sec", json::array(), 1.2},
      {"silence_timeout_sec", nullptr, 1.2},
      {"silence_timeout_sec", " 2.5 ", 2.5},
      {"silence_timeout_sec", true, 1.0},
      {"silence_timeout_sec", 1.234, 1.23},
      {"silence_timeout_sec", 0.125, 0.5},
      {"silence_timeout_sec", 1.005, 1.0},
      {"silence_timeout_sec", 2.345, 2.35},
      {"silence_timeout_sec", nan, 4.0},
      {"silence_timeout_sec", -inf, 0.5},
      {"idle_auto_pause_sec", 10, 30},
      {"idle_auto_pause_sec", 1000, 900},
      {"idle_auto_pause_sec", "45.9", 45},
      {"idle_auto_pause_sec", 180.7, 180},
      {"idle_auto_pause_sec", -45.9, 30},
      {"idle_auto_pause_sec", "abc", 180},
      {"idle_auto_pause_sec", nullptr, 180},
      {"idle_auto_pause_sec", nan, 180},
      {"idle_auto_pause_sec", inf, 180},
      {"idle_auto_pause_sec", true, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    json data = json::object();
    data[c.key] = c.value;
    ms::DesktopWebViewBridge::_sanitize_voice_behavior_config(data);
    EXPECT_EQ(data[c.key], c.expected);
    // One key goes in and four come out: the cleaner adds the missing ones with their defaults.
    EXPECT_EQ(data.size(), 4u);
  }
  json empty = json::object();
  ms::DesktopWebViewBridge::_sanitize_voice_behavior_config(empty);
  EXPECT_EQ(empty, json({{"tts_voice_gender", "male"},
                         {"mic_activation_mode", "ptt"},
                         {"silence_timeout_sec", 1.2},
                         {"idle_auto_pause_sec", 180}}));
  // JSON numbers compare equal across kinds, 180 and 180.0 alike, so the comparison above does not
  // show the kind. It matters for the file, where the two are written differently.
  EXPECT_TRUE(empty["silence_timeout_sec"].is_number_float());
  EXPECT_TRUE(empty["idle_auto_pause_sec"].is_number_integer());
}

TEST(BridgeVoiceBehavior, ApplyHandsTheEngineItsValuesWithTheSettingsLockFree) {
  BridgeTestHome home;
  write_file_bytes(config_file(home), R"({"mic_clarity_boost": 0, "idle_auto_pause_sec": "3000"})");
  auto b = home.make();
  auto& engine = *home.fakes.engine;
  // Construction already hands the settings to the engine: 0 turns the boost off, and the text
  // "3000" is cut to the limit of 900.
  EXPECT_FALSE(engine.mic_clarity_boost());
  EXPECT_EQ(engine.voice_behavior().idle_auto_pause_sec, 900.0);

  {
    std::lock_guard<std::recursive_mutex> lock(BridgeTestPeer::_config_lock(*b));
    json cfg = config_of(*b);
    // The three ways a value can be unusable: missing, not a number, and null.
    cfg.erase("mic_clarity_boost");
    cfg["idle_auto_pause_sec"] = "oops";
    cfg["silence_timeout_sec"] = nullptr;
    BridgeTestPeer::config_data(*b).store(cfg);
  }
  std::atomic<bool> lock_was_free{false};
  // Runs inside the engine's call. The probe needs a thread of its own, since the recursive mutex
  // would let this one in even while it is held. If the bridge kept the lock during the call,
  // try_lock would fail and the flag would stay false.
  engine.on_configure_voice_behavior = [&] {
    std::thread probe([&] {
      auto& lock = BridgeTestPeer::_config_lock(*b);
      if (lock.try_lock()) {
        lock_was_free = true;
        lock.unlock();
      }
    });
    probe.join();
  };
  b->_apply_audio_behavior_config();
  EXPECT_TRUE(lock_was_free.load());
  // With the key gone the boost falls back to its default, on, although the engine had it off
  // until now.
  EXPECT_TRUE(engine.mic_clarity_boost());
  const qv::sound_core::VoiceBehavior args = engine.voice_behavior();
  EXPECT_EQ(args.silence_timeout_sec, 1.2);
  EXPECT_EQ(args.idle_auto_pause_sec, 180.0);
  EXPECT_EQ(args.loopback_rms_threshold, 110.0);
  EXPECT_EQ(args.mic_rms_threshold, 95.0);
  // The repaired value goes back into the settings too, so the map and the engine agree.
  EXPECT_EQ(config_of(*b)["idle_auto_pause_sec"], 180);
}

TEST(BridgeLanguages, QuickTargetListsAndConfigLanguages) {
  struct Case {
    json raw;
    json expected;
  };
  const json defaults = {"en", "de", "ru", "fr", "es", "tr"};
  // Entries that are no known language are dropped, and a list with nothing left, like a value
  // that is no list, gives the defaults. One language is filled up from the defaults without
  // repeating it. From two on the list stands as given, and seven show that it is not cut to the
  // six of the defaults.
  const std::vector<Case> cases = {
      {{"de"}, {"de", "en", "ru", "fr", "es", "tr"}},
      {{"fr", "de"}, {"fr", "de"}},
      {json::array(), defaults},
      {nullptr, defaults},
      {"de", defaults},
      {7, defaults},
      {{"xx", "", nullptr, false, 0}, defaults},
      {{"en-US", "EN", "de"}, {"en", "de"}},
      {{"tr", "en", "de", "fr", "es", "pt", "it"}, {"tr", "en", "de", "fr", "es", "pt", "it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw.dump());
    EXPECT_EQ(ms::_normalize_quick_target_langs(c.raw), c.expected);
  }
  // The language settings that are missing are added, while a key that has nothing to do with
  // languages stays as it is.
  json data = {{"theme", "x"}};
  ms::_normalize_config_langs(data);
  EXPECT_EQ(data, json({{"theme", "x"},
                        {"app_language", "tr"},
                        {"source_lang", "tr"},
                        {"target_lang", "en"},
                        {"team_source_lang", "auto"},
                        {"quick_target_langs", defaults}}));
  json mixed = {{"app_language", "DE"}, {"team_source_lang", "auto"}, {"source_lang", "Türkçe"}};
  ms::_normalize_config_langs(mixed);
  EXPECT_EQ(mixed["app_language"], "de");
  // "auto" is no language code, but it is a valid value for the team's language and must come
  // through unchanged.
  EXPECT_EQ(mixed["team_source_lang"], "auto");
  EXPECT_EQ(mixed["source_lang"], "tr");
}

}  // namespace
