// The server's feature switches: aliases of a game, the killed set, and switching features off
// (state after, what is saved, the log line).
#include <gtest/gtest.h>

#include <filesystem>

#include "main_shell/bridge.h"
#include "support/fake_bridge_ports.h"

namespace ms = qv::main_shell;
namespace fs = std::filesystem;
using qv::json;
using P = qv::test::BridgeTestPeer;
using Set = std::set<std::string>;

namespace {

// Checks how the server's rules decide which features are off for a game. A game name becomes a
// set of aliases, rules named like one of them give the killed set, and enforcing that set changes
// the live toggles, the voice effect, the settings file and the log. The table test loads
// settings, toggles and rules into a new bridge for each case and compares all these results. The
// last test covers a game passed as an argument and a settings file that cannot be written.
TEST(GameProfileAliases, TrimmedLowerCasedWithTheCounterStrikeNames) {
  const struct {
    json game;
    Set aliases;
  } cases[] = {
      {nullptr, {"*"}},
      {"  \t", {"*"}},
      {"  Rainbow Six Siege ", {"*", "rainbow six siege"}},
      {"ÖLÜMCÜL Arena", {"*", "ölümcül arena"}},
      {"My cs2 league", {"*", "my cs2 league", "counter-strike 2 (cs2)", "counter-strike 2"}},
      {"Counter-Strike: Global", {"*", "counter-strike: global", "counter-strike 2 (cs2)", "counter-strike 2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ms::DesktopWebViewBridge::_game_profile_aliases(c.game), c.aliases) << c.game;
}

// One row: the state before, the rules, and what must hold afterwards. Live and stored toggles are
// separate because they can differ, and either one being on is enough to cause a save.
struct KillCase {
  const char* name;
  const char* rules;
  const char* game;
  json toggles;         // _advanced_states before
  json stored_toggles;  // the setting advanced_states before
  const char* effect;   // the setting voice_effect before
  // What the rules say for the game, whatever the toggles were before.
  Set killed;
  // Only the features whose live toggle was on. With auto_chat and voice_troll killed but already
  // off, this is empty while killed holds both. The order is fixed: auto_chat precedes auto_ptt
  // even where the rule names auto_ptt first.
  std::vector<std::string> disabled;
  // Killing voice_troll turns bassboost_troll into normal, also when spelled " BASSBOOST_TROLL ",
  // but leaves another effect such as radio alone.
  const char* effect_after;
  // Can be true with an empty disabled list, when only the stored toggle or the effect had to
  // change.
  bool persisted;
};

json toggles(bool auto_chat, bool auto_ptt, bool screen_read, bool voice_troll) {
  return json{{"auto_chat", auto_chat}, {"auto_ptt", auto_ptt}, {"screen_read", screen_read}, {"voice_troll", voice_troll}};
}

TEST(FeatureKillSwitches, TableOfRulesGamesAndStates) {
  const json all_on = toggles(true, true, true, true);
  const json all_off = toggles(false, false, false, false);
  const KillCase cases[] = {
      {"star rule, no game", R"({"*": {"auto_chat": true}})", "", all_on, all_on, "normal", {"auto_chat"}, {"auto_chat"}, "normal", true},
      {"case and spaces", R"({"  RAINBOW six SIEGE ": {"screen_read": true}})", "Rainbow Six Siege", all_on, all_on, "normal",
       {"screen_read"}, {"screen_read"}, "normal", true},
      {"cs2 long name", R"j({"counter-strike 2 (cs2)": {"auto_ptt": true}})j", "Counter-Strike 2", all_on, all_on, "normal",
       {"auto_ptt"}, {"auto_ptt"}, "normal", true},
      {"cs2 inside a name", R"({"counter-strike 2": {"auto_ptt": true}})", "my CS2 cup", all_on, all_on, "normal",
       {"auto_ptt"}, {"auto_ptt"}, "normal", true},
      {"no partial rule name", R"({"counter-strike": {"auto_ptt": true}})", "Counter-Strike 2", all_on, all_on, "normal",
       {}, {}, "normal", false},
      {"other game", R"({"valorant": {"auto_chat": true}})", "Rainbow Six Siege", all_on, all_on, "normal", {}, {}, "normal", false},
      {"false flag", R"({"*": {"auto_chat": false, "screen_read": true}})", "", all_on, all_on, "normal", {"screen_read"},
       {"screen_read"}, "normal", true},
      {"unknown keys only", R"({"*": {"show_overlay": true, "Auto_Chat": true}})", "", all_on, all_on, "normal", {}, {}, "normal", false},
      {"rules not a map", R"(["auto_chat"])", "", all_on, all_on, "normal", {}, {}, "normal", false},
      {"rule not a map", R"({"*": true})", "", all_on, all_on, "normal", {}, {}, "normal", false},
      {"troll preset reset", R"({"*": {"voice_troll": true}})", "", all_off, all_off, "bassboost_troll", {"voice_troll"}, {},
       "normal", true},
      {"troll preset, other spelling", R"({"*": {"voice_troll": true}})", "", all_off, all_off, " BASSBOOST_TROLL ",
       {"voice_troll"}, {}, "normal", true},
      {"both off in order", R"({"*": {"auto_ptt": "yes", "auto_chat": true}})", "", all_on, all_on, "normal",
       {"auto_chat", "auto_ptt"}, {"auto_chat", "auto_ptt"}, "normal", true},
      {"already off everywhere", R"({"*": {"auto_chat": true, "voice_troll": true}})", "", all_off, all_off, "radio",
       {"auto_chat", "voice_troll"}, {}, "radio", false},
      {"stored setting still on", R"({"*": {"screen_read": true}})", "", all_off, toggles(false, false, true, false), "normal",
       {"screen_read"}, {}, "normal", true},
  };
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.name);
    qv::test::BridgeTestHome home;
    auto b = home.make();
    {
      // Held across both stores, so a thread taking the same lock cannot see new settings with old
      // toggles.
      std::lock_guard<std::recursive_mutex> lock(P::_config_lock(*b));
      json cfg = *P::config_data(*b).get();
      cfg["game_profile"] = c.game;
      cfg["voice_effect"] = c.effect;
      cfg["advanced_states"] = c.stored_toggles;
      P::config_data(*b).store(cfg);
      P::_advanced_states(*b).store(c.toggles);
    }
    P::feature_kill_switches(*b).store(json::parse(c.rules));
    const size_t events_before = b->_recent_events_copy().size();

    EXPECT_EQ(b->_killed_features_for_game(), c.killed);
    EXPECT_EQ(b->_enforce_feature_kill_switches(), c.disabled);

    // Killed features go to false and the rest keep their value: all on with auto_chat killed
    // leaves the other three on.
    json expected_toggles = c.toggles;
    for (const std::string& k : c.killed) expected_toggles[k] = false;
    EXPECT_EQ(*P::_advanced_states(*b).get(), expected_toggles);
    EXPECT_EQ((*P::config_data(*b).get())["voice_effect"], c.effect_after);
    // Building the bridge writes no settings file, so the file's existence shows that enforcing
    // saved.
    EXPECT_EQ(fs::exists(P::config_path(*b)), c.persisted);
    if (c.persisted) {
      // The saved toggles must equal the live ones, which covers the row where only the stored
      // screen_read was still on.
      EXPECT_EQ(json::parse(qv::test::read_file_bytes(P::config_path(*b)))["advanced_states"], expected_toggles);
    }

    const auto events = b->_recent_events_copy();
    // A save alone logs nothing: the troll preset rows write the file but add no event.
    if (c.disabled.empty()) {
      EXPECT_EQ(events.size(), events_before);
    } else {
      std::string list;
      // Joins the names in order, for example "auto_chat, auto_ptt".
      for (const auto& f : c.disabled) list += (list.empty() ? "" : ", ") + f;
      ASSERT_FALSE(events.empty());
      EXPECT_NE(events.back().find("Sunucu kill-switch aktif: " + list + " devre dışı bırakıldı."), std::string::npos)
          << events.back();
    }
    b->shutdown();
  }
}

TEST(FeatureKillSwitches, AnExplicitGameAndAFailedSave) {
  qv::test::BridgeTestHome home;
  auto b = home.make();
  P::feature_kill_switches(*b).store(json::parse(R"({"valorant": {"auto_chat": true}})"));
  // The argument takes the place of the configured game and is normalised alike: " VALORANT"
  // matches the rule "valorant". Without it, the configured game matches no rule.
  EXPECT_EQ(b->_killed_features_for_game(json(" VALORANT")), (Set{"auto_chat"}));
  EXPECT_EQ(b->_killed_features_for_game(), Set{});

  P::feature_kill_switches(*b).store(json::parse(R"({"*": {"auto_chat": true}})"));
  P::_advanced_states(*b).store(toggles(true, false, false, false));
  // A directory takes the file's path, so the save inside the enforcing call has to fail.
  fs::create_directories(P::config_path(*b));  // the settings file cannot be written
  EXPECT_ANY_THROW(b->_enforce_feature_kill_switches());
  // The exception reaches the caller, yet the feature is off: the live toggle changes before the
  // save and is not rolled back.
  EXPECT_FALSE((*P::_advanced_states(*b).get())["auto_chat"].get<bool>());
  b->shutdown();
}

}  // namespace
