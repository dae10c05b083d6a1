#include "common/daemon.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

bool listed(const std::string& name) {
  const auto names = qv::running_daemon_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(Daemon, FullNameIsRegisteredAndTheOsNameIsCut) {
  std::atomic<bool> release{false};
  std::string os_name, own_name;
  std::atomic<bool> ready{false};
  auto h = qv::spawn_daemon("qv-tts-serial-worker", [&] {
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof(buf));
    os_name = buf;
    own_name = qv::current_daemon_name();
    ready = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(h.alive());
  EXPECT_EQ(h.name(), "qv-tts-serial-worker");
  EXPECT_TRUE(listed("qv-tts-serial-worker"));
  EXPECT_FALSE(h.is_current_thread());
  EXPECT_FALSE(h.wait_for(0.05));
  release = true;
  ASSERT_TRUE(h.wait_for(5));
  EXPECT_EQ(os_name, "qv-tts-serial-w");
  EXPECT_EQ(own_name, "qv-tts-serial-worker");
  EXPECT_FALSE(h.alive());
  EXPECT_FALSE(listed("qv-tts-serial-worker"));  // gone once wait_for says so
  EXPECT_EQ(qv::current_daemon_name(), "");
}

TEST(Daemon, ThrowingBodiesAreCaughtAndReported) {
  struct Case {
    std::string name;
    std::function<void()> body;
    std::string reported;
  } cases[] = {
      {"qv-throws-runtime", [] { throw std::runtime_error("boom"); }, "Exception in thread qv-throws-runtime: boom"},
      {"qv-throws-int", [] { throw 42; }, "Exception in thread qv-throws-int: unknown exception"},
  };
  for (auto& c : cases) {
    testing::internal::CaptureStderr();
    auto h = qv::spawn_daemon(c.name, c.body);
    const bool finished = h.wait_for(5);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(finished) << c.name;
    EXPECT_FALSE(h.alive());
    EXPECT_NE(err.find(c.reported), std::string::npos) << err;
  }
}

TEST(Daemon, HandleKnowsItsOwnThreadAndWaitsFromManyThreads) {
  std::atomic<bool> self_seen{false};
  std::atomic<bool> go{false};
  qv::DaemonHandle h;
  std::mutex m;
  {
    std::lock_guard<std::mutex> lock(m);
    h = qv::spawn_daemon("qv-self", [&] {
      std::lock_guard<std::mutex> inner(m);  // h is assigned before the body reads it
      self_seen = h.is_current_thread();
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  std::vector<std::thread> waiters;
  std::atomic<int> woke{0};
  for (int i = 0; i < 4; ++i) waiters.emplace_back([&] { woke += h.wait_for(10) ? 1 : 0; });
  go = true;
  for (auto& w : waiters) w.join();
  EXPECT_EQ(woke.load(), 4);
  EXPECT_TRUE(self_seen);
  EXPECT_TRUE(qv::DaemonHandle().wait_for(0));
  EXPECT_FALSE(qv::DaemonHandle().alive());
  EXPECT_THROW(qv::spawn_daemon("qv-empty", nullptr), std::invalid_argument);
}

}  // namespace
