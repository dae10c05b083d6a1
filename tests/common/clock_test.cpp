#include "common/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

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

}  // namespace
