// The overlay host with real Tk panes on the test display: the thread's tick, the panel shown
// and hidden by the settings, a fast shutdown that stays final.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/daemon.h"
#include "hud_panes/pane_fixture.h"
#include "main_shell/overlay_host_worker.h"
#include "support/thread_sleeps.h"
#include "support/window_watch_x11.h"

namespace qv::main_shell {
namespace {

// Mapped borderless top-level windows on the display (the panel and toast are such windows).
int viewable_overlay_windows(const qv::test::WindowWatch& watch) {
  int count = 0;
  for (const auto& top : watch.viewable_top_levels()) count += top.attrs.override_redirect ? 1 : 0;
  return count;
}

using qv::test::eventually;

TEST(OverlayHostX11, RealPanesRunCommandsFollowTheSettingsAndShutDownForGood) {
  const qv::test::WindowWatch watch;
  const int before = viewable_overlay_windows(watch);
  std::atomic<int> errors{0};
  auto worker = std::make_shared<OverlayHostWorker>(json::object(), OverlayGeometryCallback{},
                                                    [&errors](const std::string&) { ++errors; });

  std::atomic<bool> ran{false};
  std::string thread_name;
  worker->_call([&] {
    thread_name = current_daemon_name();
    ran = true;
  });
  worker->ensure_started();
  ASSERT_TRUE(worker->has_root());
  ASSERT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_EQ(thread_name, "qv-overlay-host");
  EXPECT_TRUE(eventually([&] { return viewable_overlay_windows(watch) == before + 1; }));  // the panel

  // Subtitle mode hides the panel; lines and notices still reach the (hidden) panes.
  worker->update_from_config({{"overlay_mode", "hud_banner"}});
  worker->push_translation("SEN", "merhaba", "hello", std::make_shared<const json>(json{{"overlay_mode", "panel"}}));
  worker->show_notice("Takım Dinleme", "F11", "KAPALI", 1800);
  EXPECT_TRUE(eventually([&] { return viewable_overlay_windows(watch) == before + 1; }));  // the toast, not the panel
  worker->update_from_config({{"overlay_mode", "hud_banner"}, {"show_overlay", false}});
  EXPECT_TRUE(eventually([&] { return viewable_overlay_windows(watch) == before; }));

  worker->shutdown();
  EXPECT_FALSE(worker->thread_handle().alive());  // joined, not left to its 2 s time-out
  EXPECT_FALSE(worker->has_root());
  worker->ensure_started();
  EXPECT_FALSE(worker->thread_handle().alive());
  EXPECT_EQ(errors.load(), 0);
}

// With nothing queued the thread and its Tcl notifier sleep (the 25 ms tick used to wake both
// about 160 times a second); a command after the rest still runs there, and a shutdown from the
// rest ends the thread at once.
TEST(OverlayHostX11, AnIdleThreadRestsUntilTheNextCommand) {
  auto worker = std::make_shared<OverlayHostWorker>(json{{"show_overlay", false}}, OverlayGeometryCallback{},
                                                    OverlayErrorCallback{});
  worker->ensure_started();
  ASSERT_TRUE(worker->has_root());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long before = qv::test::voluntary_sleeps("qv-overlay-host");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LE(qv::test::voluntary_sleeps("qv-overlay-host") - before, 10);

  std::atomic<bool> ran{false};
  std::string thread_name;
  worker->_call([&] {
    thread_name = current_daemon_name();
    ran = true;
  });
  ASSERT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_EQ(thread_name, "qv-overlay-host");

  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // resting again
  worker->shutdown();
  EXPECT_FALSE(worker->thread_handle().alive());
}

}  // namespace
}  // namespace qv::main_shell
