// The screen grabber on XGetImage of the root window, through the layer's shared connection,
// whose error handler records X errors instead of ending the process.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <limits>
#include <string>

#include "platform/screen_grab.h"
#include "platform/x11_display.h"

namespace qv::win {
namespace {

// Tests whether a span lies within 0 to limit. With limit 1920 and length 800, start may be at
// most 1120. The length is checked against the limit first, so the subtraction cannot go negative.
bool inside(int64_t start, int64_t length, int64_t limit) {
  // 64-bit throughout: start + length cannot overflow for values that pass the first tests.
  return start >= 0 && length > 0 && length <= limit && start <= limit - length;
}

class X11GrabInstance : public ScreenGrabInstance {
 public:
  ScreenShot grab(int64_t left, int64_t top, int64_t width, int64_t height) override {
    Display* d = session_.display();
    if (!d) throw ScreenGrabError("no X display");
    const Window root = session_.root();
    const int64_t root_w = DisplayWidth(d, DefaultScreen(d));
    const int64_t root_h = DisplayHeight(d, DefaultScreen(d));
    // This must come before XGetImage: it keeps the narrowing casts below exact, and a rectangle
    // reaching outside the root would draw an X error instead of an image.
    if (!inside(left, width, root_w) || !inside(top, height, root_h)) {
      throw ScreenGrabError("rectangle " + std::to_string(width) + "x" + std::to_string(height) + "+" +
                            std::to_string(left) + "+" + std::to_string(top) + " is not inside the " +
                            std::to_string(root_w) + "x" + std::to_string(root_h) + " desktop");
    }
    XImage* img = XGetImage(d, root, static_cast<int>(left), static_cast<int>(top), static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // XGetImage waits for the server's reply, so an error it caused has already reached the
    // handler by now.
    const int error = x11::take_thread_error();
    if (!img) throw ScreenGrabError("XGetImage failed (X error " + std::to_string(error) + ")");
    // Frees the image on every way out, including the layout throw below and a failed allocation.
    struct Release {
      XImage* p;
      ~Release() { XDestroyImage(p); }
    } release{img};
    // With these masks and the low byte first, each pixel lies in memory as blue, green, red,
    // unused, which is the order ScreenShot promises, so rows can be copied without conversion.
    // The stride test keeps each row copy within its source row.
    if (img->bits_per_pixel != 32 || img->byte_order != LSBFirst || img->red_mask != 0xff0000 ||
        img->green_mask != 0xff00 || img->blue_mask != 0xff || img->width != width || img->height != height ||
        img->bytes_per_line < 4 * img->width) {
      throw ScreenGrabError("unsupported pixel layout: " + std::to_string(img->bits_per_pixel) + " bpp");
    }
    ScreenShot shot;
    shot.width = img->width;
    shot.height = img->height;
    const size_t row = static_cast<size_t>(shot.width) * 4;
    shot.bgra.resize(row * shot.height);
    for (int y = 0; y < shot.height; ++y) {
      // Source rows may carry padding, so they are copied one at a time into a tightly packed
      // buffer: at width 100 each output row takes 400 bytes, whatever bytes_per_line is.
      std::memcpy(shot.bgra.data() + row * y, img->data + static_cast<size_t>(img->bytes_per_line) * y, row);
    }
    return shot;
  }

 private:
  x11::Session session_;
};

class X11ScreenGrabber : public ScreenGrabber {
 public:
  // Xlib is linked in rather than loaded on demand, so there is nothing to fail here; a missing
  // display is reported by grab().
  bool loaded() const override { return true; }
  std::unique_ptr<ScreenGrabInstance> open() override { return std::make_unique<X11GrabInstance>(); }
};

}  // namespace

template <>
std::atomic<ScreenGrabber*>& override_slot<ScreenGrabber>() {
  static std::atomic<ScreenGrabber*> slot{nullptr};
  return slot;
}

template <>
ScreenGrabber& default_impl<ScreenGrabber>() {
  return make_default<ScreenGrabber, X11ScreenGrabber>();
}

}  // namespace qv::win
