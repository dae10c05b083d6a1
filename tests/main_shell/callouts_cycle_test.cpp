// Target-language cycling: the walk through the favourites, the notice, file, log line, toast and
// snapshot it leaves, concurrent presses, and a failing settings write.
#include <gtest/gtest.h>

#include <filesystem>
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

class TargetCycle : public ::testing::Test {
 protected:
  void SetUp() override { start(true); }
  void TearDown() override { bridge->shutdown(); }
  void start(bool overlay) {
    // Empty on the first call from SetUp. A later call replaces the bridge but keeps home and
    // window, so recorded entries and scripts carry over.
    if (bridge) bridge->shutdown();
    auto options = home.options();
    options.enable_overlay = overlay;
    bridge = home.make(options);
    bridge->attach_window(window);
  }

  ms::DesktopWebViewBridge& b() { return *bridge; }
  void set(const char* key, const json& value) { qv::test::set_config_key(b(), key, value); }
  // Each press starts from the target the last one stored, so n calls give a walk and not n times
  // the same step.
  std::vector<std::string> presses(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(b().cycle_target_language()["target_lang"].get<std::string>());
    return out;
  }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const std::string& e : home.fakes.journal->entries()) {
      // 20 is the length of "overlay.show_notice " with its blank; what remains is the notice's
      // fields joined by "|".
      if (e.rfind("overlay.show_notice ", 0) == 0) out.push_back(e.substr(20));
    }
    return out;
  }
  size_t scripts_of(const char* fn) {
    size_t n = 0;
    // rfind with position 0 tests for a prefix only, and the comparison adds 1 or 0 to the count.
    for (const std::string& s : window->scripts()) n += s.rfind(ms::page_script_head(fn), 0) == 0;
    return n;
  }

  // Declared before the bridge so that it is destroyed after it.
  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
  std::shared_ptr<qv::test::RecordingPageWindow> window = std::make_shared<qv::test::RecordingPageWindow>();
};

TEST_F(TargetCycle, WalksTheFavouritesSkippingTheSource) {
  // A null stands for a setting without a usable value. The default walk starts at en and wraps
  // round after es. With source fr and favourites de and fr only de is left, so each press stays
  // there. A single favourite de is filled up with the other languages, giving en, ru, fr, es and
  // then de again. A target equal to the source is not in the walk, so the first press takes its
  // first entry, en.
  struct Case {
    const char* name;
    json source, target, favourites;
    std::vector<std::string> walk;
  } cases[] = {
      {"defaults", nullptr, nullptr, nullptr, {"de", "ru", "fr", "es", "en", "de"}},
      {"only one other favourite", "fr", "en", json::array({"de", "fr"}), {"de", "de", "de"}},
      {"one favourite, completed", "tr", "de", json::array({"de"}), {"en", "ru", "fr", "es", "de"}},
      {"target equal to the source", "tr", "tr", nullptr, {"en", "de"}},
      {"target in upper case", "tr", "DE", nullptr, {"ru"}},
      {"unsupported favourites", "tr", "en", json::array({"xx", "EN-us", 5}), {"de", "ru"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("source_lang", c.source);
    set("target_lang", c.target);
    set("quick_target_langs", c.favourites);
    EXPECT_EQ(presses(static_cast<int>(c.walk.size())), c.walk);
  }
}

TEST_F(TargetCycle, OnePressShowsSavesLogsAndToasts) {
  const json reply = b().cycle_target_language();
  // Dumped text is compared so that the order of the entries is checked as well.
  EXPECT_EQ(reply.dump(), json({{"ok", true}, {"target_lang", "de"}, {"label", "Deutsch"}}).dump());
  EXPECT_EQ(notices(), (std::vector<std::string>{"Hedef Dil|TR -> DE|Deutsch (DE)|2400"}));
  EXPECT_EQ(json::parse(qv::test::read_file_bytes(P::config_path(b())))["target_lang"], "de");
  EXPECT_EQ(qv::test::log_texts(b()).back(), "Hedef dil değiştirildi: TR -> DE (Deutsch)");
  ASSERT_GE(window->scripts().size(), 2u);
  const auto scripts = window->scripts();
  EXPECT_EQ(scripts[scripts.size() - 2], "window.__qvShowToast && window.__qvShowToast(\"Hedef dil: Deutsch (DE)\", false);");
  EXPECT_EQ(scripts.back().rfind(ms::page_script_head("__qvSyncState"), 0), 0u) << "the snapshot comes last";
}

TEST_F(TargetCycle, LabelsFallBackToTheUpperCaseCode) {
  EXPECT_EQ(ms::detail::target_lang_label("de"), "Deutsch");
  // An unknown code is no error: it is shown in upper case.
  EXPECT_EQ(ms::detail::target_lang_label("xx"), "XX");
  EXPECT_EQ(ms::detail::LANG_CODE_TO_LABEL.at("tr"), "Türkçe");
}

TEST_F(TargetCycle, OverlayOffStillSavesLogsAndToasts) {
  // Replaces the bridge from SetUp by one without an overlay; only the notice may be missing
  // afterwards.
  start(false);
  EXPECT_EQ(b().cycle_target_language()["target_lang"], "de");
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(scripts_of("__qvShowToast"), 1u);
  EXPECT_EQ(json::parse(qv::test::read_file_bytes(P::config_path(b())))["target_lang"], "de");
}

TEST_F(TargetCycle, TwoPressesAtOnceTakeTwoSteps) {
  std::thread a([this] { b().cycle_target_language(); });
  std::thread c([this] { b().cycle_target_language(); });
  a.join();
  c.join();
  // From en, two steps lead to ru whichever thread is first. Had both read en before either stored
  // its result, the target would end at de.
  EXPECT_EQ((*P::config_data(b()).get())["target_lang"], "ru");
  EXPECT_EQ(json::parse(qv::test::read_file_bytes(P::config_path(b())))["target_lang"], "ru");
}

TEST_F(TargetCycle, AFailingWriteEndsAfterTheNotice) {
  fs::create_directories(P::config_path(b()));  // the settings file cannot be written
  // Counted beforehand because attaching the window or starting the bridge may already have left
  // scripts and log lines.
  const size_t scripts_before = window->scripts().size();
  const size_t log_before = qv::test::log_texts(b()).size();
  // The write fails after the new target is in memory and the notice is shown. The exception skips
  // what follows: log line, toast and snapshot.
  EXPECT_ANY_THROW(b().cycle_target_language());
  EXPECT_EQ((*P::config_data(b()).get())["target_lang"], "de") << "the change stays in memory";
  EXPECT_EQ(notices().size(), 1u);
  EXPECT_EQ(window->scripts().size(), scripts_before) << "no toast, no snapshot";
  EXPECT_EQ(qv::test::log_texts(b()).size(), log_before);
}

}  // namespace
