#pragma once
// Display time of a ghost subtitle: the clamps that the settings code (on load, save and page
// patch) and the overlay thread apply to the setting `overlay_ghost_duration_sec`. Stateless;
// safe on any thread.
#include <cstdint>

#include "common/py_value.h"

namespace qv::hud_panes {

inline constexpr double GHOST_DURATION_MIN_SEC = 2.0;
inline constexpr double GHOST_DURATION_MAX_SEC = 15.0;
inline constexpr double GHOST_DURATION_DEFAULT_SEC = 4.5;

// Any settings value -> seconds within 2.0..15.0, one decimal (ties to even); 4.5 when the
// value has no numeric reading or is NaN. Never fails.
double clamp_ghost_duration_sec(const json& value);
// The same in whole milliseconds (a multiple of 100).
int64_t clamp_ghost_duration_ms(const json& value);

}  // namespace qv::hud_panes
