// The page's links out of the client and the diagnostics export, against a recording browser
// and shell: what is opened, what is refused before anything opens, and what the bundle keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "main_shell/bridge.h"
#include "platform/shell32.h"
#include "relay_kit/version_policy.h"
#include "support/fake_bridge_ports.h"
#include "support/recording_browser.h"

namespace ms = qv::main_shell;
namespace fs = std::filesystem;
using qv::json;
using P = qv::test::BridgeTestPeer;

namespace {

// Swaps the browser and the shell for recorders, so the link tests can compare the exact addresses
// opened, in order, and show that a refused one opened nothing. A page call either answers with
// JSON or throws, and the tests tell the two apart. The export tests work on real files in the
// test home: they plant marked secrets and search the bundle, run exports from two threads, and
// block the folder.
const std::string kBase = "https://qv.example";

class RecordingShell : public qv::win::Shell32 {
 public:
  qv::win::BOOL IsUserAnAdmin() override { return qv::win::FALSE_; }
  qv::win::HINSTANCE ShellExecuteW(qv::win::HWND, qv::win::LPCWSTR, qv::win::LPCWSTR file, qv::win::LPCWSTR,
                                   qv::win::LPCWSTR, qv::win::INT) override {
    std::lock_guard<std::mutex> lock(mu);
    files.push_back(qv::win::from_wide(file));
    return answer;
  }
  std::mutex mu;
  std::vector<std::string> files;
  // The default answer says that no program handles the link; a test sets another one to let the
  // call succeed.
  qv::win::HINSTANCE answer = qv::win::SE_ERR_NOASSOC;
};

class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    auto o = home.options();
    o.server_url = kBase;
    bridge = home.make(std::move(o));
  }
  void TearDown() override { bridge->shutdown(); }

  qv::test::RecordingBrowser browser;
  // The recorders and overrides stand before the bridge, so they are destroyed after it and
  // outlast its use of them.
  qv::win::ScopedBrowserOverride use_browser{browser};
  RecordingShell shell;
  qv::win::ScopedShell32Override use_shell{shell};
  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
};

TEST_F(Links, ServerLinksFallBackToTheServerWhenMissingOrUnopenable) {
  ms::DesktopWebViewBridge& b = *bridge;
  EXPECT_EQ(b.open_discord_url(), json({{"ok", true}}));
  EXPECT_EQ(b.open_download_url(), json({{"ok", true}}));
  // A link the opener would refuse would fail the button for good: it counts as none.
  for (const char* bad : {"file:README", "http://a.example"}) {
    P::discord_invite_url(b).store(bad);
    P::download_url(b).store(bad);
    b.open_discord_url();
    b.open_download_url();
  }
  P::discord_invite_url(b).store("https://discord.example/inv");
  P::download_url(b).store("https://cdn.example/qv.zip");
  b.open_discord_url();
  b.open_download_url();
  // Eight openings in pairs: no link stored, two rounds of unusable links, then the good ones.
  // Without a usable link the invite leads to "/#hesap" on the server and the download to the bare
  // address.
  EXPECT_EQ(browser.urls(), (std::vector<std::string>{kBase + "/#hesap", kBase, kBase + "/#hesap", kBase,
                                                      kBase + "/#hesap", kBase, "https://discord.example/inv",
                                                      "https://cdn.example/qv.zip"}));
}

TEST_F(Links, AServerPathOpensAsGivenOnlyWhenItStaysOnTheServer) {
  ms::DesktopWebViewBridge& b = *bridge;
  for (const char* good : {"/hesap?x=1", "", "?a=b", "#yardim", "/a/b%20c"}) {
    EXPECT_EQ(b.open_server_path(good), json({{"ok", true}})) << good;
  }
  EXPECT_EQ(browser.urls(), (std::vector<std::string>{kBase + "/hesap?x=1", kBase, kBase + "?a=b", kBase + "#yardim",
                                                      kBase + "/a/b%20c"}));
  // The path is appended to the server address, so its first character decides whether the host
  // survives: "@evil.example/" would turn qv.example into the user name of another host,
  // ".evil.example" would lengthen the host name, and ":8443/x" would change the port. The others
  // hold a backslash, blanks, a control character or a byte that is not UTF-8.
  for (const char* bad : {"@evil.example/", "//evil.example", ".evil.example", "/\\evil", "/a b", "/a\nb", ":8443/x",
                          "x", "/\xC2\xA0", "/\xFF"}) {
    EXPECT_THROW(b.open_server_path(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(browser.urls().size(), 5u) << "nothing opened for a refused path";
}

TEST_F(Links, LanguageSettingsGoToTheShellAndWithoutAHandlerTheCallFails) {
  shell.answer = qv::win::SHELL_EXECUTE_OK;
  EXPECT_EQ(bridge->open_windows_language_settings(), json({{"ok", true}}));
  shell.answer = qv::win::SE_ERR_NOASSOC;
  // The browser fallback opens https links only, so the page call fails with its refusal.
  EXPECT_THROW(bridge->open_windows_language_settings(), std::invalid_argument);
  // The shell was asked both times, so the failure came after its refusal and not instead of
  // asking it.
  EXPECT_EQ(shell.files, (std::vector<std::string>{"ms-settings:regionlanguage", "ms-settings:regionlanguage"}));
  EXPECT_TRUE(browser.urls().empty());
}

TEST(LanguageSettings, WithoutTheDesktopsToolTheRealShellHasNoHandlerAndTheCallFails) {
  qv::test::RecordingBrowser browser;
  qv::win::ScopedBrowserOverride use_browser{browser};
  qv::test::BridgeTestHome home;
  auto b = home.make();
  // Copied into a string because setenv may invalidate the pointer getenv returned. The old value
  // is put back for later tests in the same process.
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_THROW(b->open_windows_language_settings(), std::invalid_argument);
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(browser.urls().empty());
  b->shutdown();
}

class Export : public ::testing::Test {
 protected:
  void TearDown() override { bridge->shutdown(); }
  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge = home.make();
};

TEST_F(Export, TheBundleLiesInTheDiagnosticsFolderWithoutTheSecrets) {
  ms::DesktopWebViewBridge& b = *bridge;
  json cfg = *P::config_data(b).get();
  // The planted values cover a setting, a bearer header inside a setting, a quoted key in the log
  // and a bearer header in the log. All contain "SECRET", so one search at the end finds any that
  // got through.
  cfg["discord_bot_token"] = "tok-SECRET-setting";
  cfg["note"] = "Authorization: Bearer tok-SECRET-bearer";
  P::config_data(b).store(cfg);
  b._log_event("istek key=\"tok-SECRET-quoted\" gönderildi");
  b._log_event("Authorization: Bearer tok-SECRET-logged");

  const json reply = b.export_diagnostics();
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply;
  const fs::path path = reply["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), fs::path(P::diagnostics_dir(b)));
  EXPECT_EQ(reply["filename"], path.filename().string());
  const std::string bundle = qv::test::read_file_bytes(path);
  EXPECT_NE(bundle.find("gönderildi"), std::string::npos) << "the log lines are in it";
  EXPECT_EQ(bundle.find("SECRET"), std::string::npos) << bundle;
}

// Exports at once (two page calls): each "ok" names a bundle of its own, whole and readable.
TEST_F(Export, ExportsAtOnceEachNameADistinctWholeBundle) {
  // One list per thread, so the pushes need no lock; the lists are read only after the join.
  std::vector<json> replies[2];
  std::thread other([&] {
    for (int round = 0; round < 30; ++round) replies[1].push_back(bridge->export_diagnostics());
  });
  for (int round = 0; round < 30; ++round) replies[0].push_back(bridge->export_diagnostics());
  other.join();
  std::set<std::string> paths;
  for (const auto& list : replies) {
    for (const json& reply : list) {
      ASSERT_TRUE(reply["ok"].get<bool>()) << reply;
      const std::string path = reply["path"].get<std::string>();
      // insert reports false for a path already in the set, which would mean two exports shared a
      // file.
      EXPECT_TRUE(paths.insert(path).second) << "named twice: " << path;
      // A bundle cut short or mixed with another would fail to parse here.
      EXPECT_EQ(json::parse(qv::test::read_file_bytes(path))["app_version"], qv::relay_kit::CLIENT_APP_VERSION);
    }
  }
  EXPECT_EQ(paths.size(), 60u);
  // Two threads with 30 rounds each make 60 bundles, and the folder holds exactly as many entries,
  // so no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(P::diagnostics_dir(*bridge)), fs::directory_iterator()), 60);
}

TEST_F(Export, AnUnwritableFolderAnswersOnlyNotOk) {
  if (::geteuid() == 0) {
    // Root writes anywhere: a file where the folder should be blocks it instead.
    qv::test::write_file_bytes(P::diagnostics_dir(*bridge), "not a folder");
  } else {
    // The folder must exist before its mode can change; 0500 lets the owner list and enter it but
    // create nothing inside. The mode is restored after the check.
    fs::create_directories(home.data_dir());
    ::chmod(home.data_dir().c_str(), 0500);
  }
  EXPECT_EQ(bridge->export_diagnostics(), json({{"ok", false}}));
  ::chmod(home.data_dir().c_str(), 0700);
}

}  // namespace
