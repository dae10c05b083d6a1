#pragma once
// Latency statistics over a list of measurements: count, min, mean, p50, p95 and max.
#include <optional>
#include <span>

#include "common/py_value.h"

namespace qv::timing_stats {

// Absent entries are skipped; zeros, negatives and non-finite values take part. Nothing left:
// {"count": 0}. Otherwise {count, min, mean, p50, p95, max}, the floats rounded to 2 decimals.
// A NaN anywhere makes all five floats NaN. Percentiles interpolate between closest ranks:
// h = (n - 1) * q / 100, x(i) + (h - i) * (x(i+1) - x(i)) with i = floor(h), x(i) when h is whole.
json compute_percentiles(std::span<const std::optional<double>> values);

}  // namespace qv::timing_stats
