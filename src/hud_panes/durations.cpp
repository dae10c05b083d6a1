/*
 * Reads, clamps, then rounds; the millisecond form builds on the seconds form, so 3.26 gives 3.3
 * and 3300.
 */
#include "hud_panes/durations.h"

#include <algorithm>
#include <cmath>

namespace qv::hud_panes {

double clamp_ghost_duration_sec(const json& value) {
  const std::optional<double> number = py_float(value);
  // Unchecked, NaN would leave the clamp as 15.0, because comparisons with it are false.
  if (!number || std::isnan(*number)) return GHOST_DURATION_DEFAULT_SEC;
  const double bounded = std::max(GHOST_DURATION_MIN_SEC, std::min(GHOST_DURATION_MAX_SEC, *number));
  return py_round(bounded, 1);
}

int64_t clamp_ghost_duration_ms(const json& value) {
  return static_cast<int64_t>(py_round_int(clamp_ghost_duration_sec(value) * 1000.0));
}

}  // namespace qv::hud_panes
