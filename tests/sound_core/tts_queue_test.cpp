// The serial playback queue on a clock of the test's own: the bounds of ordinary and priority
// enqueues, stale priority jobs, the pause between jobs, failing jobs, the one worker, and the
// idle wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/daemon.h"
#include "sound_core/tts_queue.h"

namespace qv::sound_core {
namespace {

// Time moves only when the test sets it; sleeps are recorded, not slept.
class StepClock : public Clock {
 public:
  double now() const override { return now_.load(); }
  double wall_time() const override { return 1.7e9 + now_.load(); }
  void sleep_for(double seconds) override {
    std::lock_guard<std::mutex> lock(mu_);
    sleeps_.push_back(seconds);
  }
  void set(double t) { now_.store(t); }
  std::vector<double> sleeps() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
  }

 private:
  std::atomic<double> now_{0.0};
  mutable std::mutex mu_;
  std::vector<double> sleeps_;
};

// A queue with its own state and clock; like the process-wide one it is never destroyed, since
// its worker runs on.
struct TestQueue {
  StepClock& clock = *new StepClock;
  TtsSerialQueue& queue = *new TtsSerialQueue(clock, *new detail::TtsQueueState);
};

// What ran, in order, and a job that holds the worker until the test lets it go.
class Runs {
 public:
  std::function<void()> job(std::string name) {
    return [this, name] { add(name); };
  }
  std::function<void()> blocker(std::string name) {
    return [this, name] {
      add(name);
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return released_; });
    };
  }
  void wait_started(const std::string& name) {
    std::unique_lock<std::mutex> lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(5), [&] {
      return std::find(order_.begin(), order_.end(), name) != order_.end();
    }));
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> order() {
    std::lock_guard<std::mutex> lock(mu_);
    return order_;
  }

 private:
  void add(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    order_.push_back(name);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<std::string> order_;
};

using Order = std::vector<std::string>;

TEST(TtsQueue, OrdinaryEnqueueKeepsFourWaitingDroppingTheNextDueEvenAPriorityJob) {
  TestQueue t;
  Runs runs;
  t.queue._enqueue_tts_job(runs.blocker("X"));
  runs.wait_started("X");
  t.queue._enqueue_tts_job(runs.job("P"), true);
  for (const char* name : {"o1", "o2", "o3"}) t.queue._enqueue_tts_job(runs.job(name));  // 4 wait, none dropped
  t.queue._enqueue_tts_job(runs.job("o4"));                                              // P goes
  runs.release();
  ASSERT_TRUE(t.queue.wait_tts_queue_idle(5.0));
  EXPECT_EQ(runs.order(), (Order{"X", "o1", "o2", "o3", "o4"}));
  // A pause after every job that left others waiting, none after the last.
  EXPECT_EQ(t.clock.sleeps(), std::vector<double>(4, 0.1));
}

TEST(TtsQueue, PriorityEnqueueKeepsItselfAndTheOneDueNext) {
  TestQueue t;
  Runs runs;
  t.queue._enqueue_tts_job(runs.blocker("X"));
  runs.wait_started("X");
  for (const char* name : {"A", "B", "C"}) t.queue._enqueue_tts_job(runs.job(name));
  t.queue._enqueue_tts_job(runs.job("N"), true);
  t.queue._enqueue_tts_job(runs.job("M"), true);  // an older priority job at the front stays behind it
  runs.release();
  ASSERT_TRUE(t.queue.wait_tts_queue_idle(5.0));
  EXPECT_EQ(runs.order(), (Order{"X", "M", "N"}));
}

TEST(TtsQueue, PriorityJobsWaitingMoreThanSevenSecondsAreSkippedOrdinaryOnesNever) {
  TestQueue t;
  Runs first;
  t.queue._enqueue_tts_job(first.blocker("X"));
  first.wait_started("X");
  t.queue._enqueue_tts_job(first.job("P at 7.0"), true);
  t.clock.set(7.0);  // the pause does not move this clock: P is taken exactly 7.0 s after its enqueue
  first.release();
  ASSERT_TRUE(t.queue.wait_tts_queue_idle(5.0));
  EXPECT_EQ(first.order(), (Order{"X", "P at 7.0"}));

  Runs second;
  t.queue._enqueue_tts_job(second.blocker("Y"));
  second.wait_started("Y");
  t.queue._enqueue_tts_job(second.job("P late"), true);
  t.queue._enqueue_tts_job(second.job("O"));
  t.clock.set(7.0 + 30.0);
  second.release();
  ASSERT_TRUE(t.queue.wait_tts_queue_idle(5.0));
  EXPECT_EQ(second.order(), (Order{"Y", "O"}));
  // Pauses: after X (P waited), after Y (two waited); none after the skipped P or the last job.
  EXPECT_EQ(t.clock.sleeps(), (std::vector<double>{0.1, 0.1}));
}

TEST(TtsQueue, AFailingJobDoesNotStopTheQueue) {
  TestQueue t;
  Runs runs;
  t.queue._enqueue_tts_job(runs.blocker("X"));
  runs.wait_started("X");
  t.queue._enqueue_tts_job([] { throw std::runtime_error("boom"); });
  t.queue._enqueue_tts_job([] { throw 42; });
  t.queue._enqueue_tts_job(runs.job("after"));
  runs.release();
  ASSERT_TRUE(t.queue.wait_tts_queue_idle(5.0));  // idle: nothing waits and the active count is back at 0
  EXPECT_EQ(runs.order(), (Order{"X", "after"}));
}

TEST(TtsQueue, TheFirstEnqueueStartsOneNamedWorker) {
  const auto workers = [] {
    const auto names = running_daemon_names();
    return std::count(names.begin(), names.end(), "qv-tts-serial-worker");
  };
  const auto before = workers();
  TestQueue t;
  Runs runs;
  EXPECT_EQ(workers(), before);  // nothing started before the first job
  t.queue._enqueue_tts_job(runs.job("a"));
  t.queue._enqueue_tts_job(runs.job("b"));
  ASSERT_TRUE(t.queue.wait_tts_queue_idle(5.0));
  t.queue._enqueue_tts_job(runs.job("c"));
  ASSERT_TRUE(t.queue.wait_tts_queue_idle(5.0));
  EXPECT_EQ(workers(), before + 1);
  EXPECT_EQ(runs.order(), (Order{"a", "b", "c"}));
}

TEST(TtsQueue, IdleWait) {
  TestQueue t;
  EXPECT_TRUE(t.queue.wait_tts_queue_idle(0.0));  // idle before any job
  Runs runs;
  t.queue._enqueue_tts_job(runs.blocker("X"));
  runs.wait_started("X");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(t.queue.wait_tts_queue_idle(0.0));
  EXPECT_FALSE(t.queue.wait_tts_queue_idle(-3.0));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));  // 0.05 s each at least
  runs.release();
  EXPECT_TRUE(t.queue.wait_tts_queue_idle(5.0));
}

}  // namespace
}  // namespace qv::sound_core
