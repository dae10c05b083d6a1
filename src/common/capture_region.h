#pragma once
// The rectangle of the desktop that the screen chat reader grabs, in root-window pixels.
// Only normalize_capture_region (display_reader) makes one, so every holder may take it as valid.
#include <cstdint>

#include "common/py_value.h"

namespace qv {

struct CaptureRegion {
  int64_t left = 0;
  int64_t top = 0;
  int64_t width = 0;
  int64_t height = 0;

  bool operator==(const CaptureRegion&) const = default;

  // {"left": …, "top": …, "width": …, "height": …}, in this order.
  json to_json() const {
    json j = json::object();
    j["left"] = left;
    j["top"] = top;
    j["width"] = width;
    j["height"] = height;
    return j;
  }
};

}  // namespace qv
