#include "timing_stats/percentiles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qv::timing_stats {

namespace {

// Our own formula, not a library's: the two differ on infinities ([inf, inf] gives NaN here).
double percentile_of_sorted(const std::vector<double>& x, double q) {
  const double h = (static_cast<double>(x.size() - 1) * q) / 100.0;
  const double fl = std::floor(h);
  const auto i = static_cast<size_t>(fl);
  if (h == fl) {
    return x[i];
  }
  return x[i] + (h - fl) * (x[i + 1] - x[i]);
}

}  // namespace

json compute_percentiles(std::span<const std::optional<double>> values) {
  std::vector<double> x;
  x.reserve(values.size());
  bool has_nan = false;
  double sum = 0.0;
  for (const auto& v : values) {
    if (!v) {
      continue;
    }
    x.push_back(*v);
    sum += *v;
    has_nan = has_nan || std::isnan(*v);
  }
  json out = json::object();
  out["count"] = static_cast<int64_t>(x.size());
  if (x.empty()) {
    return out;
  }
  const double n = static_cast<double>(x.size());
  double lo, hi, p50, p95;
  if (has_nan) {
    // Sorting cannot order a NaN; every statistic carries it, as plain arithmetic would.
    lo = hi = p50 = p95 = std::numeric_limits<double>::quiet_NaN();
  } else {
    // min and max take the first of equal values in input order (0.0 and -0.0 stay apart).
    lo = *std::min_element(x.begin(), x.end());
    hi = *std::max_element(x.begin(), x.end());
    std::stable_sort(x.begin(), x.end());
    p50 = percentile_of_sorted(x, 50.0);
    p95 = percentile_of_sorted(x, 95.0);
  }
  out["min"] = py_round(lo, 2);
  out["mean"] = py_round(sum / n, 2);
  out["p50"] = py_round(p50, 2);
  out["p95"] = py_round(p95, 2);
  out["max"] = py_round(hi, 2);
  return out;
}

}  // namespace qv::timing_stats
