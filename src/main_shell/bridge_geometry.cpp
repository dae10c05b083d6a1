// The overlay panel's position and size, kept in the settings so the panel comes back where the
// user left it. Runs on the overlay thread, so nothing here may escape into its event loop.
#include <cmath>
#include <cstdint>
#include <limits>

#include "main_shell/bridge.h"

namespace qv::main_shell {
namespace {

constexpr int64_t kMinWidth = 240;
constexpr int64_t kMinHeight = 140;

// Python's `stored != value` for a stored settings value against an integer: numbers compare
// by value (60.0 equals 60, a bool as 0/1); text, null and containers always differ.
bool differs(const json& stored, int64_t value) {
  switch (stored.type()) {
    case json::value_t::number_integer:
      return stored.get<int64_t>() != value;
    case json::value_t::number_unsigned:
      return value < 0 || stored.get<uint64_t>() != static_cast<uint64_t>(value);
    case json::value_t::number_float: {
      const double d = stored.get<double>();
      if (!std::isfinite(d) || d != std::trunc(d)) return true;
      if (d < -9.2e18 || d > 9.2e18) return true;
      return static_cast<int64_t>(d) != value;
    }
    case json::value_t::boolean:
      return (stored.get<bool>() ? 1 : 0) != value;
    default:
      return true;
  }
}

}  // namespace

void DesktopWebViewBridge::_on_overlay_geometry_change(const json& x, const json& y, const json& w, const json& h) {
  try {
    const std::optional<int64_t> left = py_int(x);
    const std::optional<int64_t> top = py_int(y);
    if (!left || !top) return;
    const std::optional<int64_t> width = py_int(w);
    const std::optional<int64_t> height = py_int(h);
    if (!width || !height) return;
    const int64_t new_values[] = {*left, *top, std::max(kMinWidth, *width), std::max(kMinHeight, *height)};
    const char* const keys[] = {"overlay_x", "overlay_y", "overlay_w", "overlay_h"};

    std::lock_guard<std::recursive_mutex> lock(_config_lock);
    json cfg = *config_data.get();
    bool changed = false;
    for (int i = 0; i < 4 && !changed; ++i) {
      auto it = cfg.find(keys[i]);
      changed = it == cfg.end() || differs(*it, new_values[i]);
    }
    if (!changed) return;
    for (int i = 0; i < 4; ++i) cfg[keys[i]] = new_values[i];
    config_data.store(std::move(cfg));
    _persist_config();
  } catch (...) {
    // A failed save keeps the new geometry in the map; the next successful save writes it.
  }
}

}  // namespace qv::main_shell
