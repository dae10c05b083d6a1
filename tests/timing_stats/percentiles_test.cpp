/*
 * Checks compute_percentiles against a table of inputs with hand-written results, covering absent
 * values, ties, NaN and infinities. Each row's result is checked first for its keys and their
 * order, then for an integer count, then value by value through expect_same. Input with no present
 * values has a shape of its own and is tested apart.
 */
#include "timing_stats/percentiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qv::timing_stats {
namespace {

using Values = std::vector<std::optional<double>>;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

struct Stats {
  int64_t count;
  double min, mean, p50, p95, max;
};

// NaN is unequal to itself, so it needs its own branch; other values must match exactly, with no
// tolerance.
void expect_same(double got, double want, const std::string& what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
  } else {
    EXPECT_EQ(got, want) << what;
  }
}

TEST(ComputePercentiles, NothingLeftIsCountZeroOnly) {
  for (const Values& v : {Values{}, Values{std::nullopt, std::nullopt}}) {
    const json r = compute_percentiles(v);
    EXPECT_EQ(r, json({{"count", 0}}));
  }
}

TEST(ComputePercentiles, Table) {
  Values one_to_hundred;
  for (int i = 1; i <= 100; ++i) {
    one_to_hundred.push_back(i);
  }
  struct Row {
    const char* what;
    Values in;
    Stats want;
  };
  // The percentiles interpolate between sorted neighbours: in "four", p95 lies at position 0.95 *
  // 3 = 2.85, which gives 3.85. 0.125 is exact in binary, so it is a true tie and goes to the even
  // 0.12.
  const std::vector<Row> rows = {
      {"single", {5}, {1, 5, 5, 5, 5, 5}},
      {"four", {1, 2, 3, 4}, {4, 1, 2.5, 2.5, 3.85, 4}},
      {"absent skipped", {std::nullopt, 10, std::nullopt, 20}, {2, 10, 15, 15, 19.5, 20}},
      {"zeros count", {0, 0, 100}, {3, 0, 33.33, 0, 90, 100}},
      {"unsorted input", {100, 0, 0}, {3, 0, 33.33, 0, 90, 100}},
      {"negatives stay", {-5, 3}, {2, -5, -1, -1, 2.6, 3}},
      {"one to hundred", one_to_hundred, {100, 1, 50.5, 50.5, 95.05, 100}},
      {"tie rounds to even", {0.125}, {1, 0.12, 0.12, 0.12, 0.12, 0.12}},
      {"huge value", {1e300}, {1, 1e300, 1e300, 1e300, 1e300, 1e300}},
      {"NaN anywhere", {1, kNaN}, {2, kNaN, kNaN, kNaN, kNaN, kNaN}},
      {"NaN first", {kNaN, 1, 2}, {3, kNaN, kNaN, kNaN, kNaN, kNaN}},
      {"one infinity", {1, kInf}, {2, 1, kInf, kInf, kInf, kInf}},
      {"two infinities", {kInf, kInf}, {2, kInf, kInf, kNaN, kNaN, kInf}},
  };
  for (const Row& r : rows) {
    const json got = compute_percentiles(r.in);
    std::vector<std::string> keys;
    for (const auto& [k, v] : got.items()) {
      keys.push_back(k);
    }
    // The order counts too, so json has to keep insertion order; the assertion stops the test
    // before a missing key is read.
    ASSERT_EQ(keys, (std::vector<std::string>{"count", "min", "mean", "p50", "p95", "max"})) << r.what;
    EXPECT_TRUE(got["count"].is_number_integer()) << r.what;
    EXPECT_EQ(got["count"].get<int64_t>(), r.want.count) << r.what;
    const std::string w = r.what;
    expect_same(got["min"].get<double>(), r.want.min, w + " min");
    expect_same(got["mean"].get<double>(), r.want.mean, w + " mean");
    expect_same(got["p50"].get<double>(), r.want.p50, w + " p50");
    expect_same(got["p95"].get<double>(), r.want.p95, w + " p95");
    expect_same(got["max"].get<double>(), r.want.max, w + " max");
  }
}

}  // namespace
}  // namespace qv::timing_stats
