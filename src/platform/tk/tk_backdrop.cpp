/*
 * Makes a dimmed still picture of the whole screen as a Tk photo image, for displays where no
 * compositor runs. The root window is read once, each pixel is reduced to 8-bit red, green and
 * blue, mixed with the shade through lookup tables, and the result is handed to Tk. Failures along
 * the way that are detected here give an empty name instead of an image.
 */
#include "platform/tk/tk_backdrop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <tcl.h>
#include <tk.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::win {
namespace {

Display* tk_display(TkInterp& tk) {
  Tk_Window main = Tk_MainWindow(tk.raw());
  return main ? Tk_Display(main) : nullptr;
}

// The lowest set bit of a colour mask, and its width, so any TrueColor layout reads as 8 bits.
struct Channel {
  unsigned long mask;
  int shift = 0;
  int bits = 0;
  // Mask 0xf800 gives shift 11 and 5 bits. A zero mask ends both loops at once and leaves bits at
  // 0, which the caller takes as not TrueColor.
  explicit Channel(unsigned long m) : mask(m) {
    while (m && !(m & 1)) {
      m >>= 1;
      ++shift;
    }
    while (m & 1) {
      m >>= 1;
      ++bits;
    }
  }
  uint8_t read(unsigned long pixel) const {
    if (bits == 0) return 0;
    const unsigned long v = (pixel & mask) >> shift;
    // Wide channels drop their low bits, narrow ones are stretched to the full range: in 5 bits,
    // 31 becomes 255 and 16 becomes 131.
    return static_cast<uint8_t>(bits >= 8 ? v >> (bits - 8) : v * 255 / ((1ul << bits) - 1));
  }
};

}  // namespace

bool compositor_running(TkInterp& tk) {
  Display* d = tk_display(tk);
  if (!d) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  // A compositing manager announces itself by owning this per-screen selection, "_NET_WM_CM_S0" on
  // screen 0, so an owner means one is running.
  return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None;
}

// On success the caller gets the name of a new Tk image, which stays in the interpreter until it
// is deleted by that name.
std::string dimmed_screen_still(TkInterp& tk, const std::string& shade, double alpha) {
  Display* d = tk_display(tk);
  if (!d || compositor_running(tk)) return "";
  XColor tint{};
  if (!XParseColor(d, DefaultColormap(d, DefaultScreen(d)), shade.c_str(), &tint)) return "";
  const int screen = DefaultScreen(d);
  const int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
  // Tk's error handler answers a failed read; the image is then simply missing.
  const auto destroy = [](XImage* image) { XDestroyImage(image); };
  std::unique_ptr<XImage, decltype(destroy)> shot(
      XGetImage(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                ZPixmap),
      destroy);
  if (!shot) return "";
  const Channel red(shot->red_mask), green(shot->green_mask), blue(shot->blue_mask);
  if (!red.bits || !green.bits || !blue.bits) return "";  // not TrueColor

  // out = screen * (1 - alpha) + shade * alpha, rounded, one table per channel.
  const double shade_rgb[3] = {tint.red / 257.0, tint.green / 257.0, tint.blue / 257.0};
  unsigned char mix[3][256];
  for (int c = 0; c < 3; ++c) {
    // Alpha must lie within 0 to 1 or the value can leave the byte range. Screen 200, shade 40 and
    // alpha 0.5 give 100 + 20 + 0.5, cut to 120.
    for (int v = 0; v < 256; ++v) mix[c][v] = static_cast<unsigned char>(v * (1.0 - alpha) + shade_rgb[c] * alpha + 0.5);
  }
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  // The common layout is read straight from the row bytes, sparing an XGetPixel call for each
  // pixel of the screen.
  const bool bgrx32 = shot->bits_per_pixel == 32 && shot->byte_order == LSBFirst && shot->red_mask == 0xff0000 &&
                      shot->green_mask == 0xff00 && shot->blue_mask == 0xff;
  unsigned char* out = rgb.data();
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(shot->data) + static_cast<size_t>(y) * shot->bytes_per_line;
    for (int x = 0; x < w; ++x, out += 3) {
      uint8_t px[3];
      if (bgrx32) {
        px[0] = row[4 * x + 2];
        px[1] = row[4 * x + 1];
        px[2] = row[4 * x];
      } else {
        const unsigned long pixel = XGetPixel(shot.get(), x, y);
        px[0] = red.read(pixel);
        px[1] = green.read(pixel);
        px[2] = blue.read(pixel);
      }
      for (int c = 0; c < 3; ++c) out[c] = mix[c][px[c]];
    }
  }
  // The capture is no longer needed, so it is freed before Tk allocates its own full-screen copy.
  shot.reset();

  const std::string image = tk.call({"image", "create", "photo", "-width", std::to_string(w), "-height", std::to_string(h)});
  Tk_PhotoHandle photo = Tk_FindPhoto(tk.raw(), image.c_str());
  if (!photo) return "";
  Tk_PhotoImageBlock block{};
  block.pixelPtr = rgb.data();
  block.width = w;
  block.height = h;
  block.pitch = w * 3;
  block.pixelSize = 3;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;  // past the pixel: no alpha channel, every pixel opaque
  // Tk copies the block into the photo, so rgb may be freed on return. SET replaces the photo's
  // pixels instead of blending with them.
  if (Tk_PhotoPutBlock(tk.raw(), photo, &block, 0, 0, w, h, TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
    // The image already exists under its name, so it is deleted here; the caller never learns that
    // name.
    tk.call({"image", "delete", image});
    return "";
  }
  return image;
}

}  // namespace qv::win
