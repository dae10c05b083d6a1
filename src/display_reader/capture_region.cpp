#include "display_reader/capture_region.h"

namespace qv::display_reader {
namespace {

constexpr int64_t kMinWidth = 24;
constexpr int64_t kMinHeight = 16;

std::optional<int64_t> field(const json& region, const char* long_key, const char* short_key) {
  auto it = region.find(long_key);
  if (it == region.end()) it = region.find(short_key);
  if (it == region.end()) return std::nullopt;
  return py_int(*it);
}

}  // namespace

std::optional<CaptureRegion> normalize_capture_region(const json& region) {
  if (!region.is_object()) return std::nullopt;
  const auto left = field(region, "left", "x");
  const auto top = field(region, "top", "y");
  const auto width = field(region, "width", "w");
  const auto height = field(region, "height", "h");
  if (!left || !top || !width || !height) return std::nullopt;
  if (*width < kMinWidth || *height < kMinHeight) return std::nullopt;
  return CaptureRegion{*left, *top, *width, *height};
}

}  // namespace qv::display_reader
