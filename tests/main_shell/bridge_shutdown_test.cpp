/*
 * Checks that closing the bridge runs once, in a fixed order and within bounded time, even when
 * the page or a job hangs. StuckJob blocks the work queue and a held FakeHostWindow blocks the
 * page thread, while a steady clock measures shutdown(). The journal shared by the fake ports
 * shows that the engine and overlay steps were still reached. Blocked threads are released only
 * after the measurement, and the tests that use StuckJob then wait for the daemon threads to end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/daemon.h"
#include "main_shell/bridge.h"
#include "support/fake_bridge_ports.h"
#include "support/fake_host_window.h"
#include "support/recording_page_window.h"

using qv::test::BridgeTestHome;
using P = qv::test::BridgeTestPeer;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A job that holds the work queue until release(); the queue thread ends after that.
class StuckJob {
 public:
  // Returns only once the job is running, so a shutdown() called next meets a job in progress and
  // not one it could still drop from the queue.
  explicit StuckJob(qv::relay_kit::CancellableWorkerQueue& queue) {
    auto state = state_;
    queue.submit([state] {
      state->started = true;
      while (!state->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!state_->started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void release() { state_->release = true; }

 private:
  struct State {
    std::atomic<bool> started{false}, release{false};
  };
  // Shared with the job, which may still be in its sleep loop when this object is gone.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Waits until every daemon thread has ended; false when some are still running after 3 s.
bool daemons_ended() {
  for (int i = 0; i < 300 && !qv::running_daemon_names().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return qv::running_daemon_names().empty();
}

// Calls the bridge's shutdown from inside its first evaluation, on the dispatch thread.
class ShutdownFromPage : public qv::test::FakeHostWindow {
 public:
  void evaluate_js(const std::string& script) override {
    FakeHostWindow::evaluate_js(script);
    // The pointer is cleared below, so only the first script triggers the shutdown; later ones
    // just pass to the base class.
    if (auto b = bridge.lock()) {
      const auto t0 = std::chrono::steady_clock::now();
      b->shutdown();
      took = seconds_since(t0);
    }
    bridge.reset();
  }
  // Weak because the bridge is given this window: a strong pointer back could keep both alive.
  std::weak_ptr<qv::main_shell::DesktopWebViewBridge> bridge;
  // Stays -1 until shutdown() has returned. Atomic because the test thread polls it while the
  // dispatch thread writes it.
  std::atomic<double> took{-1};
};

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
  // Keeps the last two entries, so whatever the ports recorded before the shutdown does not
  // matter.
  entries.erase(entries.begin(), entries.end() - 2);
  EXPECT_EQ(entries, (std::vector<std::string>{"engine.shutdown", "overlay.shutdown"}));
}

TEST(BridgeShutdown, AnEngineErrorStillStopsTheLaterStepsAndPropagates) {
  BridgeTestHome home;
  auto b = home.make();
  home.fakes.engine->shutdown_throws = true;
  // The engine's error reaches the caller only after the remaining steps: the overlay is shut down
  // and the queue refuses new jobs, as checked below.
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
  StuckJob job(*P::worker_queue(*b));
  const auto t0 = std::chrono::steady_clock::now();
  b->shutdown();
  const double took = seconds_since(t0);
  // The queue step gives up after about 2 s. The lower limit allows a little timer slack, the
  // upper one a slow machine.
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 3.5);
  EXPECT_EQ(home.fakes.journal->entries().back(), "overlay.shutdown");
  job.release();
  EXPECT_TRUE(daemons_ended());
}

TEST(BridgeShutdown, AStuckPageAndAStuckJobOnlyCostTheirBoundsAndQueuedScriptsNeverRun) {
  BridgeTestHome home;
  auto b = home.make();
  auto window = std::make_shared<qv::test::FakeHostWindow>();
  b->attach_window(window);
  window->hold();
  b->_eval_js("first();");
  // Waits until the first script is inside the window, so the next two are certain to be queued
  // behind it when shutdown() begins.
  ASSERT_TRUE(window->wait_entered(1));
  b->_eval_js("second();");
  b->_eval_js("third();");
  StuckJob job(*P::worker_queue(*b));

  const auto t0 = std::chrono::steady_clock::now();
  b->shutdown();
  const double took = seconds_since(t0);
  // The two waits run one after the other, so their bounds add up to 2.8 s.
  EXPECT_GE(took, 2.7);  // 0.8 s for the page, 2.0 s for the queue
  EXPECT_LT(took, 4.5);
  EXPECT_EQ(home.fakes.journal->entries().back(), "overlay.shutdown");
  EXPECT_EQ(P::_window(*b).load(), nullptr);

  window->release();
  job.release();
  EXPECT_TRUE(daemons_ended());
  // Letting the page go again finishes the first script only; the two queued ones were dropped,
  // and one sent after closing is ignored.
  EXPECT_EQ(window->scripts(), std::vector<std::string>{"first();"});
  b->_eval_js("late();");
  EXPECT_EQ(window->scripts().size(), 1u);
}

TEST(BridgeShutdown, OnTheDispatchThreadItDoesNotWaitForItself) {
  BridgeTestHome home;
  auto b = home.make();
  auto window = std::make_shared<ShutdownFromPage>();
  window->bridge = b;
  b->attach_window(window);
  b->_eval_js("close();");
  for (int i = 0; i < 500 && window->took.load() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(window->took.load(), 0.0);
  // The limit lies below the 0.8 s allowed for a stuck page, so a dispatch thread waiting for
  // itself would exceed it.
  EXPECT_LT(window->took.load(), 0.7) << "waited for its own thread";
  EXPECT_EQ(home.fakes.journal->entries().back(), "overlay.shutdown");
  EXPECT_TRUE(P::_js_thread(*b).wait_for(2.0));
}

}  // namespace
