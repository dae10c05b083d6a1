// The page's exit button in a real WebKitGTK window: the page's call shuts the bridge down and
// destroys the window, so the window loop returns; the entry's own shutdown then does nothing.
#include "support/services.h"  // gtest before Xlib

#include "main_shell/bridge.h"
#include "support/fake_bridge_ports.h"
#include "support/web_window_run.h"
#include "webview_host/window.h"

namespace ms = qv::main_shell;
namespace wh = qv::webview_host;
using P = qv::test::BridgeTestPeer;

namespace {

const char* const kPage = R"(<html><body><script>
  window.addEventListener("load", () => { qv.api.window_force_close(); });
</script></body></html>)";

TEST(WindowCloseInPage, ForceCloseFromThePageEndsTheWindowLoop) {
  QV_REQUIRE_SERVICE("web");
  qv::test::BridgeTestHome home;
  auto o = home.options();
  o.enable_audio_hardware = false;
  auto bridge = home.make(std::move(o));
  auto w = wh::create_window(qv::test::main_window_settings(kPage, bridge->js_api()));
  bridge->attach_window(w);
  qv::test::run_until_closed(w);  // its watchdog would destroy the window without closing the bridge
  EXPECT_TRUE(P::_closed(*bridge).load()) << "the loop ended without the page's call";
  EXPECT_TRUE(w->is_closed());
  bridge->shutdown();
  EXPECT_EQ(home.fakes.journal->count("engine.shutdown"), 1u);
  EXPECT_EQ(home.fakes.journal->count("overlay.shutdown"), 1u);
}

}  // namespace
