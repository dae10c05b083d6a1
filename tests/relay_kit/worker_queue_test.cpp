/*
 * Runs a CancellableWorkerQueue with real threads and checks job order, error callbacks,
 * cancelling and shutdown. Jobs report through atomics or vectors behind a mutex, and the test
 * thread polls these with wait_until before it asserts, because submit does not wait for the job.
 * Where timing matters, a blocking job first reports that it has started, so the test knows which
 * job is running and which are still waiting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/daemon.h"
#include "relay_kit/worker_queue.h"

using qv::relay_kit::CancellableWorkerQueue;
using namespace std::chrono_literals;

namespace {

// Counts across the whole process, so a caller compares with an earlier count instead of expecting
// zero.
int queue_threads() {
  auto names = qv::running_daemon_names();
  return int(std::count(names.begin(), names.end(), "qv-worker-queue"));
}

// The condition is tested before the clock, so one that already holds succeeds whatever the limit.
// False means the deadline passed with the condition still unmet.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 3000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace

TEST(WorkerQueue, RunsJobsInOrderOnOneThreadStartedByTheFirstSubmit) {
  const int before = queue_threads();
  CancellableWorkerQueue q;
  EXPECT_EQ(queue_threads(), before);
  std::mutex m;
  std::vector<int> order;
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(q.submit([&, i] {
      std::lock_guard<std::mutex> lock(m);
      order.push_back(i);
      names.push_back(qv::current_daemon_name());
    }));
  }
  // Both vectors grow under one lock, so seeing 50 entries in order means names is complete too
  // and can be read below without the lock.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(m);
    return order.size() == 50;
  }));
  std::vector<int> want(50);
  for (int i = 0; i < 50; ++i) want[i] = i;
  EXPECT_EQ(order, want);
  EXPECT_TRUE(std::all_of(names.begin(), names.end(), [](auto& n) { return n == "qv-worker-queue"; }));
  EXPECT_TRUE(q.shutdown(1.0));
}

TEST(WorkerQueue, ErrorsReachTheCallbackAndTheQueueGoesOn) {
  CancellableWorkerQueue q;
  std::mutex m;
  std::vector<std::string> errors;
  std::atomic<bool> after{false};
  q.submit([] { throw std::runtime_error("bozuk iş"); }, [&](const std::string& e) {
    std::lock_guard<std::mutex> lock(m);
    errors.push_back(e);
  });
  // A thrown int carries no message, so the callback gets the fixed text "unknown error".
  q.submit([] { throw 42; }, [&](const std::string& e) {
    std::lock_guard<std::mutex> lock(m);
    errors.push_back(e);
  });
  q.submit([] { throw std::runtime_error("no callback"); });
  q.submit([] { throw std::runtime_error("x"); }, [](const std::string&) { throw std::runtime_error("callback fails"); });
  // Jobs run in order, so this flag also shows that the four throwing jobs before it are done.
  q.submit([&] { after = true; });
  ASSERT_TRUE(wait_until([&] { return after.load(); }));
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(errors, (std::vector<std::string>{"bozuk iş", "unknown error"}));
}

TEST(WorkerQueue, CancelAllDropsWaitingJobsOnly) {
  CancellableWorkerQueue q;
  std::atomic<bool> release{false}, started{false};
  std::atomic<int> ran{0};
  // Holds the worker until release is set, which keeps the next five jobs waiting when cancel_all
  // runs.
  q.submit([&] {
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
    ++ran;
  });
  ASSERT_TRUE(wait_until([&] { return started.load(); }));
  for (int i = 0; i < 5; ++i) q.submit([&] { ++ran; });
  EXPECT_EQ(q.cancel_all(), 5u);
  q.submit([&] { ran += 10; });
  release = true;
  // The blocker adds 1 and the job submitted after the cancel adds 10. Had the five dropped jobs
  // run as well, the sum would be 16.
  ASSERT_TRUE(wait_until([&] { return ran.load() == 11; }));
  EXPECT_TRUE(q.shutdown(1.0));
}

TEST(WorkerQueue, ShutdownWaitsAtMostItsTimeoutAndRefusesLaterJobs) {
  auto q = std::make_unique<CancellableWorkerQueue>();
  std::atomic<bool> started{false}, second{false};
  q->submit([&] {
    started = true;
    std::this_thread::sleep_for(5s);
  });
  q->submit([&] { second = true; });
  ASSERT_TRUE(wait_until([&] { return started.load(); }));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(q->shutdown(0.2));
  EXPECT_LE(std::chrono::steady_clock::now() - t0, 300ms);
  EXPECT_FALSE(q->submit([&] { second = true; }));
  q.reset();  // destroyed while the long job still runs
  // Neither the job queued behind the sleeper nor the one refused after shutdown may have run.
  EXPECT_FALSE(second.load());
}

TEST(WorkerQueue, ShutdownFromAJobDoesNotWaitForItself) {
  CancellableWorkerQueue q;
  std::atomic<int> answer{-1};
  // The job runs on the very thread that shutdown would wait for. The answer must be false and
  // come within 1 s, well before the 5 s timeout.
  q.submit([&] { answer = q.shutdown(5.0) ? 1 : 0; });
  ASSERT_TRUE(wait_until([&] { return answer.load() != -1; }, 1000ms));
  EXPECT_EQ(answer.load(), 0);
  EXPECT_TRUE(CancellableWorkerQueue().shutdown(0.0));  // never started
}
