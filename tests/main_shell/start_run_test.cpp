// The host program's start around the entry: a failure reaches the user as the same sentence on
// stderr and in a window, and a damaged identity file is replaced only when the user asks.
#include "main_shell/start_run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "main_shell/start_windows.h"
#include "support/fake_bridge_ports.h"
#include "support/recording_page_window.h"

namespace {

namespace ms = qv::main_shell;
namespace wh = qv::webview_host;
namespace fs = std::filesystem;
using qv::test::read_file_bytes;
using qv::test::write_file_bytes;

// Answers the offer of a new identity with a preset choice and keeps every text shown, so a test
// can tell an offer from a plain failure window.
class ScriptedWindows : public ms::StartWindows {
 public:
  bool make_new = false;
  std::vector<std::string> offers, failures;
  void keyring_wait_began(const std::string&) override {}
  void keyring_wait_over() override {}
  void show_failure(const std::string& sentence) override { failures.push_back(sentence); }
  bool offer_new_identity(const std::string& text) override {
    offers.push_back(text);
    return make_new;
  }
};

// Counts how often the main loop is entered and can fail at window creation, after the guard and
// the bridge have been dealt with.
class CountingHost : public ms::WebviewAppHost {
 public:
  int starts = 0;
  bool create_throws = false;
  std::shared_ptr<wh::ScriptSink> create_window(wh::WindowSettings) override {
    if (create_throws) throw std::runtime_error("no web view here");
    return std::make_shared<qv::test::RecordingPageWindow>();
  }
  void start(const ms::StartSettings&) override { ++starts; }
  bool start_takes_icon() const override { return false; }
};

// Wires a whole start with a real bridge in a temporary home and fakes around it. The callbacks
// capture this and deps points at the host member, so a rig must stay where it was built.
struct StartRig {
  qv::test::BridgeTestHome home;
  CountingHost host;
  ScriptedWindows windows;
  int guards_taken = 0, guards_released = 0, bridges = 0;
  ms::LaunchDeps deps;

  StartRig() {
    deps.acquire_guard = [this] {
      ++guards_taken;
      return ms::SingleInstanceGuard{7};
    };
    deps.focus_existing_window = [](const std::string&) { return true; };
    deps.release_guard = [this](ms::SingleInstanceGuard) { ++guards_released; };
    deps.make_bridge = [this](const std::string&) -> std::shared_ptr<ms::PageBridge> {
      // Counted before the bridge is made, so an attempt that throws on a bad identity file is
      // counted too.
      ++bridges;
      return home.make();
    };
    deps.load_ui_html = [] { return std::string("<html></html>"); };
    deps.host = &host;
    deps.project_root = home.root();
    deps.default_ui_html_path = home.root() + "/ui/desktop_ui.html";
  }
  std::string identity() const { return home.data_dir() + "/device_identity.json"; }
  // A null windows pointer means no display, so failures can go only to stderr.
  int run(ms::StartWindows* w) { return ms::run_client("", home.data_dir(), deps, w); }
};

// The JSON stops right after a colon, so parsing it fails and the file counts as damaged.
const std::string kDamaged = "{\"device_id\": \"abc\", \"private_key_dpapi\": ";

TEST(StartRun, ADamagedIdentityIsReplacedOnlyWhenTheUserAsks) {
  {
    SCOPED_TRACE("make a new identity");
    StartRig rig;
    write_file_bytes(rig.identity(), kDamaged);
    rig.windows.make_new = true;
    EXPECT_EQ(rig.run(&rig.windows), 0);
    ASSERT_EQ(rig.windows.offers.size(), 1u);
    EXPECT_NE(rig.windows.offers[0].find("\"" + rig.identity() + "\" is damaged"), std::string::npos)
        << rig.windows.offers[0];
    EXPECT_NE(rig.windows.offers[0].find("\"device_identity.json.bad\""), std::string::npos);
    // The damaged file is moved aside byte for byte, so nothing the user might still want is lost.
    EXPECT_EQ(read_file_bytes(rig.identity() + ".bad"), kDamaged);
    EXPECT_NE(read_file_bytes(rig.identity()), kDamaged) << "a new identity in its place";
    // The first attempt fails on the damaged file and the second succeeds with the new one. Only
    // the second reaches the host, hence two bridges and one start.
    EXPECT_EQ(rig.bridges, 2);
    EXPECT_EQ(rig.host.starts, 1);
    EXPECT_EQ(rig.guards_taken, 1) << "the second try keeps the guard of the first";
    EXPECT_EQ(rig.guards_released, 1);
    EXPECT_TRUE(rig.windows.failures.empty());
  }
  // Refusing the offer and having no window to ask in must end alike: exit code 1, the identity
  // file untouched and no copy made. The only difference is whether an offer was shown.
  for (bool with_windows : {true, false}) {
    SCOPED_TRACE(with_windows ? "quit" : "no display");
    StartRig rig;
    write_file_bytes(rig.identity(), kDamaged);
    EXPECT_EQ(rig.run(with_windows ? &rig.windows : nullptr), 1);
    EXPECT_EQ(read_file_bytes(rig.identity()), kDamaged);
    EXPECT_FALSE(fs::exists(rig.identity() + ".bad"));
    EXPECT_EQ(rig.windows.offers.size(), with_windows ? 1u : 0u);
    EXPECT_TRUE(rig.windows.failures.empty()) << "quitting the choice is the end; no second window";
    EXPECT_EQ(rig.host.starts, 0);
  }
}

TEST(StartRun, AnyOtherFailureIsShownWithTheSentenceOfStderr) {
  StartRig rig;
  // No damaged file is written here, so the bridge is made and the failure comes from window
  // creation. It must lead to the failure window and not to the offer.
  rig.host.create_throws = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.run(&rig.windows), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(rig.windows.failures.size(), 1u);
  // Stderr adds only the program's prefix and a newline, so a user and a log reader see the same
  // sentence.
  EXPECT_EQ(err, "qv_parlivo: " + rig.windows.failures[0] + "\n");
  EXPECT_NE(rig.windows.failures[0].find("no web view here"), std::string::npos);
  EXPECT_TRUE(rig.windows.offers.empty());
}

}  // namespace
