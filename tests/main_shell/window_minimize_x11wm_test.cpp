// The page's minimise button under a window manager: the real window becomes iconic.
#include "support/services.h"  // gtest before Xlib

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "main_shell/bridge.h"
#include "platform/user32.h"
#include "support/fake_bridge_ports.h"
#include "support/web_window_run.h"
#include "webview_host/window.h"

namespace ms = qv::main_shell;
namespace wh = qv::webview_host;
using qv::json;

namespace {

// Has a real page call the minimise button on load and then report through a second, test-only
// call, which starts a thread that asks the window system whether the window is iconic. The page
// awaits the first call, so the check cannot start before the minimise call has been answered. The
// same thread destroys the window at the end, and that lets the window loop return to the test.
const char* const kPage = R"(<html><body><script>
  window.addEventListener("load", async () => { await qv.api.window_minimize(); qv.api.minimized(); });
</script></body></html>)";

TEST(WindowMinimizeX11wm, ThePagesMinimiseMakesTheWindowIconic) {
  QV_REQUIRE_SERVICE("x11wm");
  QV_REQUIRE_SERVICE("web");
  // This process's window and its lookups go to the display with the window manager.
  ::setenv("DISPLAY", std::getenv("QV_WM_DISPLAY"), 1);
  qv::test::BridgeTestHome home;
  auto o = home.options();
  o.enable_audio_hardware = false;
  auto bridge = home.make(std::move(o));

  // The process id keeps the lookup by title from finding a window of another run.
  const std::string title = "QV minimise " + std::to_string(::getpid());
  // Declared before the handler that refers to it and filled in once the window exists. The
  // handler reads it only when the page calls.
  std::shared_ptr<wh::Window> w;
  std::atomic<bool> iconic{false};
  wh::ApiTable api = bridge->js_api();
  api.emplace_back("minimized", [&](const json&) {
    // Polls on its own thread so that the handler can answer the page at once. The thread copies
    // the window pointer and uses the test's locals by reference, so it must not touch them after
    // destroy(), when the test may end.
    std::thread([&, w] {
      const std::u16string name = qv::win::to_wide(title);
      // Waits at most 100 x 50 ms, about five seconds, as the window manager may take a while to
      // act. On a timeout the window is still destroyed and the final check fails.
      for (int i = 0; i < 100 && !iconic; ++i) {
        iconic = qv::win::IsIconic(qv::win::FindWindowW(nullptr, name.c_str())) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      w->destroy();
    }).detach();
    return json(nullptr);
  });
  wh::WindowSettings settings = qv::test::main_window_settings(kPage, std::move(api));
  settings.title = title;
  w = wh::create_window(std::move(settings));
  bridge->attach_window(w);
  qv::test::run_until_closed(w);
  bridge->shutdown();
  EXPECT_TRUE(iconic.load());
}

}  // namespace
