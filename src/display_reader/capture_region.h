#pragma once
// The chat region as the settings or the page hold it, checked and turned into a CaptureRegion.
#include <optional>

#include "common/capture_region.h"
#include "common/py_value.h"

namespace qv::display_reader {

// Accepts the picker's form (x, y, w, h), the reader's form (left, top, width, height) or a mix,
// field by field; the long key wins whenever it is present. Whole numbers, floats (cut toward
// zero) and texts of a whole number; width at least 24, height at least 16; left and top are
// never clamped. Anything unusable gives nullopt; never throws.
std::optional<CaptureRegion> normalize_capture_region(const json& region);

}  // namespace qv::display_reader
