#include "common/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "common/daemon.h"
#include "support/child_process.h"

namespace {

TEST(Clock, RealClockIsMonotonicAndOnTheEpoch) {
  const double a = qv::monotonic_now();
  qv::sleep_for_seconds(0.01);
  const double b = qv::monotonic_now();
  EXPECT_GE(b - a, 0.009);
  EXPECT_NEAR(qv::wall_time_now(), static_cast<double>(std::time(nullptr)), 2.0);
  qv::sleep_for_seconds(-1);  // returns at once
}

TEST(Clock, FakeClockOverridesAndSleepAdvances) {
  qv::FakeClock fake(100.0, 1.7e9);
  {
    qv::ScopedClockOverride use(fake);
    const auto start = std::chrono::steady_clock::now();
    qv::sleep_for_seconds(3600);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_DOUBLE_EQ(qv::monotonic_now(), 3700.0);
    EXPECT_DOUBLE_EQ(qv::wall_time_now(), 1.7e9 + 3600);
    fake.advance(0.5);
    qv::sleep_for_seconds(-5);  // never moves time back
    EXPECT_DOUBLE_EQ(qv::monotonic_now(), 3700.5);
    {
      qv::FakeClock inner(1.0, 2.0);
      qv::ScopedClockOverride nested(inner);
      EXPECT_DOUBLE_EQ(qv::monotonic_now(), 1.0);
    }
    EXPECT_DOUBLE_EQ(qv::monotonic_now(), 3700.5);
  }
  EXPECT_NE(&qv::clock(), &fake);
}

// A sleep on a word ends at the wake, not at its time-out; one on a word that has already moved
// on does not sleep; the fake clock only advances.
TEST(Clock, SleepOnWordEndsAtTheWakeOrWhenTheWordMovedOn) {
  std::atomic<uint32_t> word{7};
  const auto start = std::chrono::steady_clock::now();
  qv::clock().sleep_on_word(word, 6, 60.0);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    qv::clock().sleep_on_word(word, 7, 60.0);
    woke.store(true);
  });
  // The sleeper may not be asleep yet: a wake before its sleep is seen through the word's value.
  while (!woke.load()) {
    word.store(8);
    qv::wake_word_waiters(word);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sleeper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  qv::FakeClock fake(100.0, 1.7e9);
  qv::ScopedClockOverride use(fake);
  qv::clock().sleep_on_word(word, 8, 2.5);
  EXPECT_DOUBLE_EQ(qv::monotonic_now(), 102.5);
}

// Daemon threads may still be running when the process exits; the clock they read must still
// be there (under the sanitizers a destroyed one aborts or hangs the exit).
TEST(ClockAtExit, ADaemonReadingTheClockDoesNotBreakTheExit) {
  EXPECT_TRUE(qv::test::run_program({"/proc/self/exe", "--gtest_filter=ClockAtExitChild.DISABLED_ReadsOnThroughTheExit",
                                     "--gtest_also_run_disabled_tests"}));
}

// Runs only as the child of the test above: returns while a daemon keeps reading the clock.
TEST(ClockAtExitChild, DISABLED_ReadsOnThroughTheExit) {
  static std::atomic<bool> reading{false};
  qv::spawn_daemon("qv-clock-reader", [] {
    for (;;) {
      volatile double t = qv::monotonic_now();
      (void)t;
      reading.store(true);
    }
  });
  while (!reading.load()) std::this_thread::yield();
}

}  // namespace
