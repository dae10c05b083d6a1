#pragma once
// The reader's images and the few image operations it needs: grey scale, bilinear resize,
// contrast, sharpness. Own code with pinned rounding, so a frame digest never depends on a
// library version.
#include <cstdint>
#include <vector>

namespace qv::display_reader {

// Row-major pixels, rows top to bottom, `channels` bytes per pixel: 1 grey, 3 RGB, 4 RGBA.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<uint8_t> bytes;

  bool operator==(const Image&) const = default;
};

// std::invalid_argument ("not an image: …") unless the size is positive, the channel count is
// 1, 3 or 4 and the byte count is width * height * channels.
void check_image(const Image& img);

// Luma (299 R + 587 G + 114 B) / 1000, rounded half up; alpha is ignored; grey is copied.
Image to_grey(const Image& img);
// Grey repeated into three channels; alpha dropped; RGB copied.
Image to_rgb(Image img);
// Grey repeated, alpha 255 where there was none; RGBA copied.
Image to_rgba(Image img);
// Each channel on its own. Bilinear weights over pixel centres; on a reduction the weights are
// widened by the reduction factor, so every source pixel counts. Each pass rounds half up.
Image resize_bilinear(Image img, int width, int height);
// RGB only: v -> m + factor * (v - m), m the image's mean luma (of the unrounded per-pixel
// luma), rounded half up, limited to 0..255.
Image raise_contrast(Image img, double factor);
// RGB only: v -> s + factor * (v - s), s the 3x3 smoothing (1 1 1 / 1 5 1 / 1 1 1, over 13,
// rounded half up) of v, limited to 0..255; the outermost rows and columns keep s = v, so they
// stay as they are.
Image raise_sharpness(const Image& img, int factor);

}  // namespace qv::display_reader
