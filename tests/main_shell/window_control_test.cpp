// The page's window buttons over a recording window: minimise, close as the settings choose,
// exit now (the bridge shut down first, the window destroyed once).
#include <gtest/gtest.h>

#include <string>

#include "main_shell/bridge.h"
#include "support/fake_bridge_ports.h"
#include "support/recording_page_window.h"

namespace ms = qv::main_shell;
using qv::json;
using P = qv::test::BridgeTestPeer;

namespace {

// Presses the window buttons of a bridge over fake ports and reads the outcome from the recording
// window's counters, the bridge's closed flag and the journal of port shutdowns. Closing takes one
// of two paths, minimise or exit, chosen by the config key that set_action() writes. TearDown
// shuts the bridge down again even where a test already did, so shutdown has to bear a repeated
// call.
class WindowButtons : public ::testing::Test {
 protected:
  void SetUp() override { bridge->attach_window(window); }
  void TearDown() override { bridge->shutdown(); }
  void set_action(const json& value) {
    json c = *P::config_data(*bridge).get();
    if (value.is_discarded()) c.erase("close_button_action");
    else c["close_button_action"] = value;
    P::config_data(*bridge).store(c);
  }

  qv::test::BridgeTestHome home;
  // This initialiser uses home, so home must stay declared above it.
  std::shared_ptr<ms::DesktopWebViewBridge> bridge = home.make();
  std::shared_ptr<qv::test::RecordingPageWindow> window = std::make_shared<qv::test::RecordingPageWindow>();
};

TEST_F(WindowButtons, CloseMinimisesUnlessTheChoiceIsExit) {
  const json minimized = {{"ok", true}, {"action", "minimized"}};
  int expected = 0;
  // Empty, null, missing, misspelt and non-text values all minimise, and so does "quit": no value
  // but "exit" ends the program.
  for (const json& v : {json("minimize"), json(""), json(nullptr), json(json::value_t::discarded), json("exitt"), json(1),
                        json(false), json("quit")}) {
    set_action(v);
    EXPECT_EQ(bridge->window_close(), minimized) << v.dump();
    EXPECT_EQ(window->minimized(), ++expected);
  }
  EXPECT_FALSE(P::_closed(*bridge).load());
  // Case and surrounding whitespace do not matter, so this still reads as "exit".
  set_action("  EXIT \t");
  EXPECT_EQ(bridge->window_close(), json({{"ok", true}, {"action", "closed"}}));
  EXPECT_TRUE(P::_closed(*bridge).load());
  EXPECT_EQ(window->destroyed(), 1);
  EXPECT_EQ(window->minimized(), expected);
}

TEST_F(WindowButtons, MinimiseWithoutAWindowDoesNothingAndItsErrorsReachTheCaller) {
  window->set_window_ops_failing(true);
  EXPECT_THROW(bridge->window_minimize(), qv::webview_host::WindowError);
  // No action was stored in this test, so close takes the minimise path and meets the same window
  // error.
  EXPECT_THROW(bridge->window_close(), qv::webview_host::WindowError);
  bridge->shutdown();
  EXPECT_NO_THROW(bridge->window_minimize());
  // The recording window counts attempts, failed ones included: one from each throwing call and
  // none from the call after shutdown.
  EXPECT_EQ(window->minimized(), 2);

  qv::test::BridgeTestHome other;
  auto unattached = other.make();
  EXPECT_NO_THROW(unattached->window_minimize());
  unattached->shutdown();
}

TEST_F(WindowButtons, ForceCloseShutsDownThenDestroysOnceAndSwallowsItsError) {
  window->set_window_ops_failing(true);
  EXPECT_EQ(bridge->window_force_close(), json({{"ok", true}, {"action", "closed"}}));
  EXPECT_EQ(window->destroyed(), 1);
  // The window's error is swallowed, yet the bridge's own teardown has run.
  EXPECT_EQ(home.fakes.journal->count("overlay.shutdown"), 1u);
  // Afterwards there is no window to destroy, and the teardown does not run again.
  EXPECT_EQ(bridge->window_force_close(), json({{"ok", true}, {"action", "closed"}}));
  EXPECT_EQ(window->destroyed(), 1);
  EXPECT_EQ(home.fakes.journal->count("engine.shutdown"), 1u);
}

TEST_F(WindowButtons, AFailedTeardownStillDestroysTheWindowAndReportsTheError) {
  home.fakes.engine->shutdown_throws = true;
  // The engine's error reaches the caller only after the rest is done: the window is destroyed and
  // the overlay is shut down as well.
  EXPECT_THROW(bridge->window_force_close(), std::runtime_error);
  EXPECT_EQ(window->destroyed(), 1);
  EXPECT_EQ(home.fakes.journal->count("overlay.shutdown"), 1u);
}

}  // namespace
