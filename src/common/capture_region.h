#pragma once
// The rectangle of the desktop that the screen chat reader grabs: position of its top-left
// pixel in virtual-screen coordinates (zero and negative values are valid) and its size.
#include <cstdint>

#include "common/py_value.h"

namespace qv {

struct CaptureRegion {
  int64_t left = 0;
  int64_t top = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const CaptureRegion&) const = default;
};

// {"left", "top", "width", "height"}, in this order.
inline json to_json(const CaptureRegion& r) {
  return json{{"left", r.left}, {"top", r.top}, {"width", r.width}, {"height", r.height}};
}

}  // namespace qv
