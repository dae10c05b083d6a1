#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/daemon.h"
#include "main_shell/bridge.h"
#include "support/fake_bridge_ports.h"
#include "support/recording_page_window.h"

using qv::test::BridgeTestHome;
using P = qv::test::BridgeTestPeer;

namespace {

TEST(BridgeShutdown, RunsOnceInItsOrder) {
  BridgeTestHome home;
  auto b = home.make();
  b->attach_window(std::make_shared<qv::test::RecordingPageWindow>());
  ASSERT_NE(P::_window(*b).load(), nullptr);
  b->shutdown();
  b->shutdown();
  EXPECT_TRUE(P::_closed(*b).load());
  EXPECT_EQ(P::_window(*b).load(), nullptr);
  auto entries = home.fakes.journal->entries();
  entries.erase(entries.begin(), entries.end() - 2);
  EXPECT_EQ(entries, (std::vector<std::string>{"engine.shutdown", "overlay.shutdown"}));
}

TEST(BridgeShutdown, AnEngineErrorStillStopsTheLaterStepsAndPropagates) {
  BridgeTestHome home;
  auto b = home.make();
  home.fakes.engine->shutdown_throws = true;
  EXPECT_THROW(b->shutdown(), std::runtime_error);
  EXPECT_TRUE(P::_closed(*b).load());
  EXPECT_EQ(home.fakes.journal->entries().back(), "overlay.shutdown");
  EXPECT_FALSE(P::worker_queue(*b)->submit([] {}));
  EXPECT_NO_THROW(b->shutdown());  // already closed
  EXPECT_EQ(home.fakes.journal->count("engine.shutdown"), 1u);
  EXPECT_EQ(home.fakes.journal->count("overlay.shutdown"), 1u);
}

TEST(BridgeShutdown, AStuckJobHoldsTheWorkQueueStepForAboutTwoSeconds) {
  BridgeTestHome home;
  auto b = home.make();
  std::atomic<bool> started{false}, release{false};
  P::worker_queue(*b)->submit([&] {
    started = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto t0 = std::chrono::steady_clock::now();
  b->shutdown();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 3.5);
  EXPECT_EQ(home.fakes.journal->entries().back(), "overlay.shutdown");
  release = true;
  for (int i = 0; i < 200 && !qv::running_daemon_names().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(qv::running_daemon_names().empty());
}

}  // namespace
