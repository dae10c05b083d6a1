#pragma once
// Whether a stored chat region is usable, and as which rectangle. The settings hold regions in
// the picker's form (x, y, w, h) or the grabber's (left, top, width, height), mixed per field.
#include <optional>

#include "common/capture_region.h"
#include "common/py_value.h"

namespace qv::display_reader {

inline constexpr int64_t kMinCaptureWidth = 24;
inline constexpr int64_t kMinCaptureHeight = 16;

// Each field from its long key when present (whatever its value), else its short key; an
// integer as it is, a float cut toward zero, a text holding a whole decimal number. Absent for
// anything else: not a map, a missing or unconvertible field, a width below 24 or a height
// below 16. Never fails.
std::optional<CaptureRegion> normalize_capture_region(const json& region);

}  // namespace qv::display_reader
