// The callout list per game (user callouts first, the icon rule, the game lookup), the user
// callouts' changes as the settings file shows them, and the page's callout picker.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "game_tables/game_profiles.h"
#include "main_shell/bridge.h"
#include "main_shell/page_script.h"
#include "support/fake_bridge_ports.h"
#include "support/recording_page_window.h"

namespace ms = qv::main_shell;
namespace fs = std::filesystem;
using qv::json;
using P = qv::test::BridgeTestPeer;

namespace {

// A small table with the label shapes the icon rule tells apart.
const qv::game_tables::GameProfiles& fixture_profiles() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const qv::game_tables::GameProfiles table = {
      {"VALORANT",
       {{{"🔥 Rush", "Rush B"},
         {"2 left", "Two left"},
         {"💣", "Plant"},
         {"🛡️ Tut", " Hold "},
         {"Sade etiket", " Hold "},
         {"  ", "Blank label"}},
        {},
        std::nullopt}},
      {"Empty Game", {}},
      {"Rainbow Six Siege", {{{"🔙 Arkanda!", "Behind you!"}}, {}, std::nullopt}},
  };
  return table;
}

json custom(const std::string& label, const std::string& text) { return json{{"label", label}, {"text", text}}; }

json valid_callouts(int n) {
  json list = json::array();
  for (int i = 0; i < n; ++i) list.push_back(custom("L" + std::to_string(i), "T" + std::to_string(i)));
  return list;
}

class Callouts : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge = home.make();
    bridge->attach_window(window);
  }
  void TearDown() override { bridge->shutdown(); }

  ms::DesktopWebViewBridge& b() { return *bridge; }
  void set(const char* key, const json& value) { qv::test::set_config_key(b(), key, value); }
  std::string file_bytes() {
    const std::string& path = P::config_path(b());
    // The placeholder lets a test compare the file before and after a call even when nothing was
    // ever saved.
    return fs::exists(path) ? qv::test::read_file_bytes(path) : std::string("<none>");
  }
  // Reads the disk and not the bridge's memory, so a change that was never saved is noticed.
  json stored() { return json::parse(qv::test::read_file_bytes(P::config_path(b())))["custom_callouts"]; }
  // The user entries of a list reply.
  static json user_entries(const json& reply) {
    json out = json::array();
    for (const json& item : reply["callouts"]) {
      // The key's presence marks a user entry, since built-in entries don't have it.
      if (item.contains("custom")) out.push_back(item);
    }
    return out;
  }
  static std::vector<std::string> shown_labels(const json& reply) {
    std::vector<std::string> out;
    for (const json& item : reply["callouts"]) out.push_back(item["label"].get<std::string>());
    return out;
  }

  // Comes before the bridge, which is therefore destroyed while its home still exists.
  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
  std::shared_ptr<qv::test::RecordingPageWindow> window = std::make_shared<qv::test::RecordingPageWindow>();
};

TEST_F(Callouts, NoStoredCalloutsListsTheGamesBuiltInsInReplyOrder) {
  const json reply = b().get_quick_callouts();
  std::vector<std::string> keys;
  // items() walks the reply in its own order, which the comparison below then fixes.
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "game", "target_lang", "callouts", "custom_count", "custom_limit"}));
  EXPECT_EQ(reply["game"], "Rainbow Six Siege");
  EXPECT_EQ(reply["target_lang"], "en");
  EXPECT_EQ(reply["custom_count"], 0);
  EXPECT_EQ(reply["custom_limit"], 25);
  const auto* r6 = qv::game_tables::find_game_profile("Rainbow Six Siege");
  // Size and first entry come from the real table, so adding callouts to the game does not break
  // the test.
  ASSERT_EQ(reply["callouts"].size(), r6->quick_callouts.size());
  EXPECT_EQ(reply["callouts"][0].dump(), json({{"label", r6->quick_callouts[0].first},
                                               {"raw_label", r6->quick_callouts[0].first},
                                               {"text", r6->quick_callouts[0].second}})
                                             .dump())
      << "built-in entries carry no custom fields";
}

TEST_F(Callouts, StoredUserCalloutsAreSanitisedOnRead) {
  // 79 + 1 + 20 = 100 characters. The limit of 80 falls right after the blank, which shows whether
  // trimming comes before or after the cut.
  const std::string long_label = std::string(79, 'a') + " " + std::string(20, 'b');
  set("custom_callouts", json::array({5, json{{"label", "only label"}}, custom("blank text", "   "),
                                      json{{"label", "  Çık "}, {"text", " Go "}, {"extra", 1}}, "text",
                                      custom(long_label, std::string(150, 'x'))}));
  // A copy taken before the reads, to show later that cleaning happens in the reply and not in the
  // stored list.
  const json before = *P::config_data(b()).get();
  set("app_language", "en");

  const json reply = b().get_quick_callouts();
  // Six entries are stored and two count. The number, the plain string, the entry without a text
  // and the one with a blank text are dropped.
  EXPECT_EQ(reply["custom_count"], 2);
  const json users = user_entries(reply);
  ASSERT_EQ(users.size(), 2u);
  // custom_index counts usable entries only: this one is fourth in the stored list but has index
  // 0. The star is added to the shown label, while raw_label stays without it.
  EXPECT_EQ(users[0].dump(), json({{"label", "⭐ Çık"}, {"raw_label", "Çık"}, {"text", "Go"}, {"custom", true},
                                   {"custom_index", 0}})
                                 .dump());
  EXPECT_EQ(users[1]["raw_label"], std::string(79, 'a') + " ") << "cut after trimming, ending in the space";
  EXPECT_EQ(users[1]["text"], std::string(140, 'x'));
  EXPECT_EQ(users[1]["custom_index"], 1);
  EXPECT_EQ(reply["callouts"][0], users[0]) << "user callouts come first, starred in every language";
  EXPECT_EQ(b()._sanitized_custom_callouts(),
            (std::vector<ms::CustomCallout>{{"Çık", "Go"}, {std::string(79, 'a') + " ", std::string(140, 'x')}}));
  EXPECT_EQ((*P::config_data(b()).get())["custom_callouts"], before["custom_callouts"]) << "reading changes nothing";

  set("custom_callouts", json{{"label", "a map"}, {"text", "not a list"}});
  // An object in place of the list is treated as no callouts, not as an error.
  EXPECT_EQ(b().get_quick_callouts()["custom_count"], 0);
}

TEST_F(Callouts, ThirtyStoredListTwentyFive) {
  set("custom_callouts", valid_callouts(30));
  const json reply = b().get_quick_callouts();
  // The count tells how many usable callouts are stored, even beyond the limit; only the list
  // itself stops at 25.
  EXPECT_EQ(reply["custom_count"], 30);
  const json users = user_entries(reply);
  ASSERT_EQ(users.size(), 25u);
  EXPECT_EQ(users.back()["custom_index"], 24);
  EXPECT_EQ(users.back()["raw_label"], "L24");
}

// With an icon, "icon phrase" is trimmed as a whole, so blanks inside it stay.
TEST_F(Callouts, BuiltInLabelsFollowTheInterfaceLanguage) {
  // Outside Turkish, a built-in label becomes its icon and the phrase: "🛡️ Tut" with " Hold "
  // gives "🛡️", a blank and " Hold ", hence two blanks inside. A label without an icon is replaced
  // by the phrase as it stands, blanks included; the digit in "2 left" is no icon. An empty
  // language counts as Turkish, but "tr_TR" with an underscore does not.
  struct Case {
    const char* app_language;
    std::vector<std::string> labels;
  } cases[] = {
      {"en", {"🔥 Rush B", "Two left", "💣 Plant", "🛡️  Hold", " Hold ", "Blank label"}},
      {"EN-us", {"🔥 Rush B", "Two left", "💣 Plant", "🛡️  Hold", " Hold ", "Blank label"}},
      {"tr-TR", {"🔥 Rush", "2 left", "💣", "🛡️ Tut", "Sade etiket", "  "}},
      {"", {"🔥 Rush", "2 left", "💣", "🛡️ Tut", "Sade etiket", "  "}},
      {"tr_TR", {"🔥 Rush B", "Two left", "💣 Plant", "🛡️  Hold", " Hold ", "Blank label"}},
  };
  set("game_profile", "valorant");
  set("custom_callouts", json::array({custom("Benim", "Mine")}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app_language);
    set("app_language", c.app_language);
    const json reply = b().get_quick_callouts(fixture_profiles());
    std::vector<std::string> expected{"⭐ Benim"};
    // The user callout leads in every case and keeps its own label, as only built-in labels are
    // switched.
    expected.insert(expected.end(), c.labels.begin(), c.labels.end());
    EXPECT_EQ(shown_labels(reply), expected);
    // Just the shown label changes with the language: raw_label and text stay the table's own
    // values.
    EXPECT_EQ(reply["callouts"][1]["raw_label"], "🔥 Rush");
    EXPECT_EQ(reply["callouts"][1]["text"], "Rush B");
    EXPECT_EQ(reply["callouts"][0]["text"], "Mine");
  }
}

TEST_F(Callouts, GameLookupExactThenContainmentThenDefault) {
  // "Valorant Premier" has no entry of its own but contains the name of one, so it gets that list.
  // "Empty Game" matches exactly and stays empty instead of taking the default's callouts. "Chess"
  // matches nothing and borrows the default game's list, yet the reply still names Chess. Only a
  // null selection changes the name as well.
  struct Case {
    json game;
    const char* reply_game;
    std::vector<std::string> labels;
  } cases[] = {
      {"valorant", "valorant", {"🔥 Rush", "2 left", "💣", "🛡️ Tut", "Sade etiket", "  "}},
      {"Valorant Premier", "Valorant Premier", {"🔥 Rush", "2 left", "💣", "🛡️ Tut", "Sade etiket", "  "}},
      {"Empty Game", "Empty Game", {}},
      {"Chess", "Chess", {"🔙 Arkanda!"}},
      {nullptr, "Rainbow Six Siege", {"🔙 Arkanda!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply_game);
    set("game_profile", c.game);
    const json reply = b().get_quick_callouts(fixture_profiles());
    EXPECT_EQ(reply["game"], c.reply_game);
    EXPECT_EQ(shown_labels(reply), c.labels);
  }
  // With the default game missing from the table too, an unknown game gives an empty list.
  const qv::game_tables::GameProfiles no_default = {fixture_profiles()[0]};
  set("game_profile", "Chess");
  EXPECT_TRUE(b().get_quick_callouts(no_default)["callouts"].empty());

  set("game_profile", "valorant");
  set("target_lang", "DE");
  const json real = b().get_quick_callouts();
  // The phrase comes from the table unchanged although the target is German; the target code is
  // returned in lower case.
  EXPECT_EQ(real["callouts"][0]["text"], qv::game_tables::find_game_profile("Valorant")->quick_callouts[0].second);
  EXPECT_EQ(real["target_lang"], "de");
}

TEST_F(Callouts, AddRefusesEmptyFieldsAndTheCapWithoutSaving) {
  // One below the limit, so the same test can see an add succeed and the next one refused.
  b().save_config(json{{"custom_callouts", valid_callouts(24)}});
  const std::string bytes = file_bytes();
  // Blanks and tabs count as empty for either field, and the refusal leaves the file's bytes as
  // they were.
  EXPECT_EQ(b().add_custom_callout("   ", "Go"), json({{"ok", false}, {"error", "Etiket ve cümle alanları boş olamaz."}}));
  EXPECT_EQ(b().add_custom_callout("Çık", " \t"), json({{"ok", false}, {"error", "Etiket ve cümle alanları boş olamaz."}}));
  EXPECT_EQ(file_bytes(), bytes);

  const json added = b().add_custom_callout("  Çık  ", std::string(200, 'g'));
  EXPECT_EQ(added["ok"], true);
  EXPECT_EQ(added["custom_count"], 25);
  // The saved entry is already clean: the label is trimmed and the text cut from 200 to 140
  // characters.
  EXPECT_EQ(stored().back(), custom("Çık", std::string(140, 'g')));

  const std::string full = file_bytes();
  // The full list is refused before anything is saved. The reply carries the limit as a number
  // beside the message.
  EXPECT_EQ(b().add_custom_callout("Bir", "Daha").dump(),
            json({{"ok", false}, {"limit_reached", true}, {"limit", 25},
                  {"error", "En fazla 25 özel callout ekleyebilirsiniz."}})
                .dump());
  EXPECT_EQ(file_bytes(), full);
}

TEST_F(Callouts, AChangeRewritesTheStoredListClean) {
  set("custom_callouts", json::array({custom("A", "a"), 7, json{{"label", "no text"}}, custom("B", "b")}));
  const json reply = b().add_custom_callout("A", "a");
  EXPECT_EQ(reply, b().get_quick_callouts()) << "the reply is the fresh list";
  // The number and the entry without a text are gone from the file after the add: a change saves
  // the cleaned list, not the original with one more entry.
  EXPECT_EQ(stored(), json::array({custom("A", "a"), custom("B", "b"), custom("A", "a")})) << "duplicates allowed";
}

TEST_F(Callouts, DeletePositions) {
  // Indexes count usable entries, so 1 means B although a stray number sits before it in the
  // stored list. A number loses its fraction, 1.9 becoming 1, while the text "1.5" is refused.
  // Text may have a sign and blanks around it. -1 does not count from the end. Digits too large
  // for an integer still read as a position, one that does not exist, so they get the "not found"
  // answer and not the "invalid" one.
  struct Case {
    const char* name;
    json index;
    json reply_error;  // null: deleted
    std::vector<std::string> left;
  } cases[] = {
      {"fraction", 1.9, nullptr, {"A", "C"}},
      {"text", "2", nullptr, {"A", "B"}},
      {"text with sign and blanks", " +0 ", nullptr, {"B", "C"}},
      {"negative", -1, "Özel callout bulunamadı.", {"A", "B", "C"}},
      {"the count", 3, "Özel callout bulunamadı.", {"A", "B", "C"}},
      {"huge text", "99999999999999999999999", "Özel callout bulunamadı.", {"A", "B", "C"}},
      {"null", nullptr, "Geçersiz callout sırası.", {"A", "B", "C"}},
      {"other text", "x", "Geçersiz callout sırası.", {"A", "B", "C"}},
      {"fraction text", "1.5", "Geçersiz callout sırası.", {"A", "B", "C"}},
      {"list", json::array({1}), "Geçersiz callout sırası.", {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Saved anew for each case, because a successful delete changes the list.
    b().save_config(json{{"custom_callouts", json::array({custom("A", "a"), 1, custom("B", "b"), custom("C", "c")})}});
    const std::string bytes = file_bytes();
    const json reply = b().delete_custom_callout(c.index);
    // A failed delete has to leave the file's bytes alone, stray number included; a successful one
    // leaves two of the three callouts.
    if (c.reply_error.is_null()) {
      EXPECT_EQ(reply["ok"], true);
      EXPECT_EQ(reply["custom_count"], 2);
    } else {
      EXPECT_EQ(reply, json({{"ok", false}, {"error", c.reply_error}}));
      EXPECT_EQ(file_bytes(), bytes);
    }
    std::vector<std::string> left;
    for (const auto& c2 : b()._sanitized_custom_callouts()) left.push_back(c2.label);
    EXPECT_EQ(left, c.left);
  }

  b().save_config(json{{"custom_callouts", json::array({custom("Tek", "t")})}});
  const json reply = b().delete_custom_callout(0);
  // Deleting the last callout stores an empty list; the key is not removed.
  EXPECT_EQ(stored(), json::array());
  EXPECT_EQ(reply["custom_count"], 0);
  EXPECT_TRUE(user_entries(reply).empty());
}

TEST_F(Callouts, ConcurrentAddsAllLand) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([this, i] { b().add_custom_callout("L" + std::to_string(i), "T"); });
  }
  for (auto& t : threads) t.join();
  // Each add reads the list, appends and saves. If two of them read the same list, the later save
  // would lose the other's entry and fewer than eight would remain. The file is checked here, the
  // bridge's own answer below.
  EXPECT_EQ(stored().size(), 8u);
  EXPECT_EQ(b().get_quick_callouts()["custom_count"], 8);
}

TEST_F(Callouts, ASaveFailureReachesTheCaller) {
  fs::create_directories(P::config_path(b()));  // the settings file cannot be written
  // Refusals come back as a reply with "ok" false, but a failed write is thrown.
  EXPECT_ANY_THROW(b().add_custom_callout("A", "a"));
}

TEST_F(Callouts, PickerScriptIsExact) {
  set("custom_callouts", json::array({custom("Çık", "Go")}));
  const json reply = b().open_callout_picker();
  // The caller gets the same answer as from the plain list call; the script to the page is sent in
  // addition.
  EXPECT_EQ(reply, b().get_quick_callouts());

  // The guard in front lets a page without that function ignore the call. Turkish letters and the
  // star are sent unescaped, and a blank follows each colon and comma.
  std::string expected = "window.__qvOpenCalloutModal && window.__qvOpenCalloutModal([{\"label\": \"⭐ Çık\", "
                         "\"raw_label\": \"Çık\", \"text\": \"Go\", \"custom\": true, \"custom_index\": 0}";
  // Built by plain joining, so this holds only while the game's labels and phrases contain nothing
  // JSON must escape, such as a quote.
  for (const auto& [label, phrase] : qv::game_tables::find_game_profile("Rainbow Six Siege")->quick_callouts) {
    expected += ", {\"label\": \"" + label + "\", \"raw_label\": \"" + label + "\", \"text\": \"" + phrase + "\"}";
  }
  expected += "], {\"custom_count\": 1, \"custom_limit\": 25});";
  ASSERT_EQ(window->scripts().size(), 1u);
  EXPECT_EQ(window->scripts()[0], expected);

  // A reply without the list or its counters still gives a complete script, with an empty list,
  // count 0 and the limit of 25.
  EXPECT_EQ(ms::callout_modal_script(json{{"ok", true}}),
            "window.__qvOpenCalloutModal && window.__qvOpenCalloutModal([], {\"custom_count\": 0, \"custom_limit\": 25});");
}

TEST_F(Callouts, PickerWithoutAWindowStillAnswers) {
  // Detaches the window from SetUp. The list is still returned, and the old window must not
  // receive the script.
  bridge->attach_window(nullptr);
  EXPECT_EQ(b().open_callout_picker()["ok"], true);
  EXPECT_TRUE(window->scripts().empty());
}

}  // namespace
