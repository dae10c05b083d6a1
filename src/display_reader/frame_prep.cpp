/*
 * Turns a captured frame into a small fingerprint and into two RGB images for recognition, using
 * the shared image operations. The threshold image is derived from the enhanced one, not from the
 * capture. A malformed image throws std::invalid_argument before its pixels are read.
 */
#include "display_reader/frame_prep.h"

#include <algorithm>
#include <stdexcept>

#include "common/crypto.h"

namespace qv::display_reader {
namespace {

constexpr int kThumbWidth = 32;
constexpr int kThumbHeight = 16;
constexpr double kContrast = 2.2;
constexpr int kSharpness = 2;
constexpr int kThreshold = 160;

}  // namespace

Image threshold_variant(const Image& enhanced) {
  check_image(enhanced);
  if (enhanced.channels != 3) throw std::invalid_argument("not an RGB image");
  const size_t n = static_cast<size_t>(enhanced.width) * enhanced.height;
  Image out{enhanced.width, enhanced.height, 3, std::vector<uint8_t>(n * 3)};
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* px = enhanced.bytes.data() + i * 3;
    // Bright pixels turn black, so light text on a dark box comes out dark on white: (170, 20, 20)
    // gives 0, while (160, 160, 160) gives 255.
    const uint8_t v = std::max({px[0], px[1], px[2]}) > kThreshold ? 0 : 255;
    out.bytes[i * 3] = out.bytes[i * 3 + 1] = out.bytes[i * 3 + 2] = v;
  }
  return out;
}

std::string _compute_frame_digest(const Image& img) {
  Image thumb = resize_bilinear(to_grey(img), kThumbWidth, kThumbHeight);
  std::string levels(thumb.bytes.size(), '\0');
  // Coarse levels absorb slight noise: 100 and 111 both give 6, but 112 gives 7.
  for (size_t i = 0; i < thumb.bytes.size(); ++i) levels[i] = static_cast<char>(thumb.bytes[i] / 16);
  return hex_lower(sha1(levels));
}

Image _preprocess_enhanced_only(const Image& img) {
  check_image(img);
  // The floors equal a doubled 24x16 image; a smaller one may be stretched unevenly, as 20x10 to
  // 48x32.
  const int w = std::max(48, 2 * img.width);
  const int h = std::max(32, 2 * img.height);
  // Alpha goes before the resize and grey is widened after it: channels are resized one by
  // one, so the result is the same as converting the resized image, for less work.
  Image big = to_rgb(resize_bilinear(img.channels == 4 ? to_rgb(img) : img, w, h));
  return raise_sharpness(raise_contrast(std::move(big), kContrast), kSharpness);
}

std::pair<Image, Image> preprocess_chat_variants(const Image& img) {
  Image enhanced = _preprocess_enhanced_only(img);
  Image bw = threshold_variant(enhanced);
  return {std::move(enhanced), std::move(bw)};
}

}  // namespace qv::display_reader
