/*
 * Looks up the four sides of a stored region through one helper and yields a rectangle only when
 * each side converts and the size reaches both minimums.
 */
#include "display_reader/capture_region.h"

namespace qv::display_reader {
namespace {

std::optional<int64_t> field(const json& region, const char* long_key, const char* short_key) {
  auto it = region.find(long_key);
  // The short key counts only when the long one is absent: a null "left" next to "x": 5 yields
  // nothing, not 5.
  if (it == region.end()) it = region.find(short_key);
  if (it == region.end()) return std::nullopt;
  // int() would take a bool as 0 or 1; a flag is no coordinate.
  if (!(it->is_number() || it->is_string())) return std::nullopt;
  return py_int(*it);
}

}  // namespace

std::optional<CaptureRegion> normalize_capture_region(const json& region) {
  if (!region.is_object()) return std::nullopt;
  const std::optional<int64_t> left = field(region, "left", "x");
  const std::optional<int64_t> top = field(region, "top", "y");
  const std::optional<int64_t> width = field(region, "width", "w");
  const std::optional<int64_t> height = field(region, "height", "h");
  if (!left || !top || !width || !height) return std::nullopt;
  // A 24x16 region passes and a 23x16 one does not; left and top have no bounds here.
  if (*width < kMinCaptureWidth || *height < kMinCaptureHeight) return std::nullopt;
  return CaptureRegion{*left, *top, *width, *height};
}

}  // namespace qv::display_reader
