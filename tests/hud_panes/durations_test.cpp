/*
 * Runs one table of JSON values through the seconds and the milliseconds form of the ghost
 * duration clamp, so both must agree on default, bounds and rounding.
 */
#include <gtest/gtest.h>

#include <limits>

#include "hud_panes/durations.h"

namespace hp = qv::hud_panes;
using qv::json;

namespace {

struct Case {
  json value;
  double seconds;
  int64_t ms;
};

// Numbers end up within 2 to 15, infinities included. 2.25 is an exact tie and goes to the even
// 2.2; 2.35 is stored slightly above its tie and goes to 2.4.
TEST(GhostDurationClamp, ReadsBoundsAndRoundsLikeTheSettingsExpect) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      // No usable number: the default.
      {nullptr, 4.5, 4500},
      {json::array({1}), 4.5, 4500},
      {json::object({{"a", 1}}), 4.5, 4500},
      {"", 4.5, 4500},
      {"abc", 4.5, 4500},
      {"3,5", 4.5, 4500},
      {"nan", 4.5, 4500},
      {std::numeric_limits<double>::quiet_NaN(), 4.5, 4500},
      // Numbers and numeric texts.
      {" 7 ", 7.0, 7000},
      {5, 5.0, 5000},
      {"20", 15.0, 15000},
      {0, 2.0, 2000},
      {-3, 2.0, 2000},
      {1.95, 2.0, 2000},
      {-inf, 2.0, 2000},
      {15.04, 15.0, 15000},
      {1e9, 15.0, 15000},
      {inf, 15.0, 15000},
      {"1e400", 15.0, 15000},
      {true, 2.0, 2000},
      {false, 2.0, 2000},
      // One decimal, ties to even on the exact binary value.
      {3.14159, 3.1, 3100},
      {2.25, 2.2, 2200},
      {7.25, 7.2, 7200},
      {3.75, 3.8, 3800},
      {2.05, 2.0, 2000},
      {14.95, 14.9, 14900},
      {2.35, 2.4, 2400},
      {4.45, 4.5, 4500},
      {14.96, 15.0, 15000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(hp::clamp_ghost_duration_sec(c.value), c.seconds);
    EXPECT_EQ(hp::clamp_ghost_duration_ms(c.value), c.ms);
  }
}

}  // namespace
