#pragma once
// The screen grabber: one rectangle of the desktop as 4-byte pixels (blue, green, red, unused),
// rows top to bottom, 4 * width bytes per row. On X11 the desktop is the root window of
// $DISPLAY and coordinates are root coordinates; a rectangle that does not lie wholly inside
// the root is refused.
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/stand_in.h"

namespace qv::win {

class ScreenGrabError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ScreenShot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
};

// One open grabber; closed when destroyed. Not shared between threads.
class ScreenGrabInstance {
 public:
  virtual ~ScreenGrabInstance() = default;
  // Throws ScreenGrabError: no display, a rectangle outside the desktop, an X error, a pixel
  // layout other than 32-bit BGRX.
  virtual ScreenShot grab(int64_t left, int64_t top, int64_t width, int64_t height) = 0;
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // Whether the grabber could be loaded at all; a client asks once and keeps the answer.
  virtual bool loaded() const = 0;
  virtual std::unique_ptr<ScreenGrabInstance> open() = 0;
};

template <>
std::atomic<ScreenGrabber*>& override_slot<ScreenGrabber>();
template <>
ScreenGrabber& default_impl<ScreenGrabber>();
using ScopedScreenGrabberOverride = ScopedOverride<ScreenGrabber>;

}  // namespace qv::win
