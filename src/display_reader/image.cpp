/*
 * Checks, converts, resizes and enhances 8-bit images stored as rows of interleaved channels. The
 * public functions check an image before they touch its bytes, and the internal helpers rely on
 * that. A resize is two passes, across and then down, each driven by integer weights computed once
 * for its axis, so the blending itself needs no floating point. The contrast and sharpness steps
 * accept RGB only.
 */
#include "display_reader/image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace qv::display_reader {
namespace {

uint8_t clamp_round(double v) {  // half up, limited to 0..255
  if (!(v > 0.0)) return 0;  // NaN too
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v + 0.5);
}

void require_rgb(const Image& img) {
  check_image(img);
  if (img.channels != 3) throw std::invalid_argument("not an RGB image");
}

// Fixed-point weights of one resampling pass (14 fractional bits): for each output index, the
// first input index and the weights of the inputs from there on, summing to exactly 1.
constexpr int kWeightBits = 14;
// The weights of one output add up to this, so a blended byte reaches at most 255 * 16384, about
// 4.2 million, well inside an int32_t.
constexpr int32_t kWeightOne = 1 << kWeightBits;

// Output o uses count[o] weights starting at weights[o * stride], applied to the inputs first[o],
// first[o] + 1 and so on. The slots after them stay zero.
struct PassWeights {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<int32_t> weights;  // `stride` per output
  int stride = 0;
};

// Centres a triangle filter on each output's position in the input. Doubling 2 pixels to 4 gives a
// scale of 0.5; output 1 has its center at 0.75, where inputs 0 and 1 lie 0.25 and 0.75 away, so
// they weigh 0.75 and 0.25, stored as 12288 and 4096.
PassWeights pass_weights(int in_size, int out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  // On reduction the filter widens with the scale, so that no input is skipped: going from 100 to
  // 25 pixels, an output away from the edges blends 8 inputs.
  const double filter_scale = std::max(scale, 1.0);
  const double support = filter_scale;  // the triangle's support of 1, widened on reduction
  PassWeights pw;
  pw.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  pw.first.resize(out_size);
  pw.count.resize(out_size);
  pw.weights.assign(static_cast<size_t>(out_size) * pw.stride, 0);
  std::vector<double> raw(pw.stride);
  for (int o = 0; o < out_size; ++o) {
    const double center = (o + 0.5) * scale;
    // The window is cut to the inputs that exist, and the division by total below makes up for the
    // loss: output 0 of a doubling keeps only input 0 at 0.75, which becomes the full weight.
    const int lo = std::max(static_cast<int>(center - support + 0.5), 0);
    const int hi = std::min(static_cast<int>(center + support + 0.5), in_size);
    const int n = std::min(hi - lo, pw.stride);
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
      const double x = std::fabs((lo + i - center + 0.5) / filter_scale);
      raw[i] = x < 1.0 ? 1.0 - x : 0.0;
      total += raw[i];
    }
    pw.first[o] = lo;
    pw.count[o] = n;
    int32_t* w = pw.weights.data() + static_cast<size_t>(o) * pw.stride;
    int32_t sum = 0;
    int largest = 0;
    for (int i = 0; i < n; ++i) {
      w[i] = static_cast<int32_t>(std::lround(raw[i] / total * kWeightOne));
      sum += w[i];
      if (w[i] > w[largest]) largest = i;
    }
    // Rounding each weight by itself can miss the exact sum by a few units; the largest weight
    // takes the difference, where it matters least.
    if (n > 0) w[largest] += kWeightOne - sum;  // a flat image stays exactly flat
  }
  return pw;
}

inline uint8_t weighted(int32_t acc) {
  const int32_t v = (acc + (kWeightOne >> 1)) >> kWeightBits;  // half up
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// C must equal the channel count of both images, since it is the pixel step in the source and the
// target row. The two images must also have the same height.
template <int C>
void resize_rows(const Image& img, const PassWeights& pw, Image& out) {
  const int width = out.width;
  for (int y = 0; y < img.height; ++y) {
    const uint8_t* row = img.bytes.data() + static_cast<size_t>(y) * img.width * C;
    uint8_t* dst = out.bytes.data() + static_cast<size_t>(y) * width * C;
    for (int x = 0; x < width; ++x) {
      const int32_t* w = pw.weights.data() + static_cast<size_t>(x) * pw.stride;
      const uint8_t* src = row + static_cast<size_t>(pw.first[x]) * C;
      const int n = pw.count[x];
      int32_t acc[C] = {};
      for (int i = 0; i < n; ++i) {
        for (int ch = 0; ch < C; ++ch) acc[ch] += w[i] * src[i * C + ch];
      }
      for (int ch = 0; ch < C; ++ch) dst[x * C + ch] = weighted(acc[ch]);
    }
  }
}

Image resize_horizontal(Image img, int width) {
  // At equal width each pixel would get the full weight of itself, so the pass would change
  // nothing.
  if (width == img.width) return img;
  const PassWeights pw = pass_weights(img.width, width);
  const int c = img.channels;
  Image out{width, img.height, c, std::vector<uint8_t>(static_cast<size_t>(width) * img.height * c)};
  if (c == 1) {
    resize_rows<1>(img, pw, out);
  } else if (c == 3) {
    resize_rows<3>(img, pw, out);
  } else {
    // check_image let only 1, 3 or 4 channels through, so 4 is what remains.
    resize_rows<4>(img, pw, out);
  }
  return out;
}

// Adds whole input rows into acc, one weighted row after another, so memory is read in order
// rather than down columns. Channels need no special care, as each byte blends only with bytes of
// the same column and channel.
Image resize_vertical(Image img, int height) {
  if (height == img.height) return img;
  const PassWeights pw = pass_weights(img.height, height);
  const size_t row_len = static_cast<size_t>(img.width) * img.channels;
  Image out{img.width, height, img.channels, std::vector<uint8_t>(row_len * height)};
  std::vector<int32_t> acc(row_len);
  for (int y = 0; y < height; ++y) {
    // Starting at half a unit makes the shift below round half up, as weighted does by adding the
    // half at the end.
    std::fill(acc.begin(), acc.end(), kWeightOne >> 1);
    const int32_t* w = pw.weights.data() + static_cast<size_t>(y) * pw.stride;
    for (int i = 0; i < pw.count[y]; ++i) {
      const uint8_t* src = img.bytes.data() + static_cast<size_t>(pw.first[y] + i) * row_len;
      const int32_t wi = w[i];
      for (size_t k = 0; k < row_len; ++k) acc[k] += wi * src[k];
    }
    uint8_t* dst = out.bytes.data() + static_cast<size_t>(y) * row_len;
    for (size_t k = 0; k < row_len; ++k) dst[k] = static_cast<uint8_t>(std::clamp(acc[k] >> kWeightBits, 0, 255));
  }
  return out;
}

uint8_t luma(const uint8_t* px) {
  // The factors sum to 1000 and the 500 rounds half up, so white stays 255; pure red gives 76745 /
  // 1000 = 76.
  return static_cast<uint8_t>((299u * px[0] + 587u * px[1] + 114u * px[2] + 500u) / 1000u);
}

// Grey or colour pixels as RGB (out_channels 3) or opaque RGBA (4); alpha is dropped for RGB.
Image widen(const Image& img, int out_channels) {
  const size_t n = static_cast<size_t>(img.width) * img.height;
  Image out{img.width, img.height, out_channels, std::vector<uint8_t>(n * out_channels)};
  const int c = img.channels;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* src = img.bytes.data() + i * c;
    uint8_t* dst = out.bytes.data() + i * out_channels;
    dst[0] = src[0];
    dst[1] = c == 1 ? src[0] : src[1];
    dst[2] = c == 1 ? src[0] : src[2];
    if (out_channels == 4) dst[3] = c == 4 ? src[3] : 255;
  }
  return out;
}

}  // namespace

void check_image(const Image& img) {
  if (img.width <= 0 || img.height <= 0) throw std::invalid_argument("not an image: empty size");
  if (img.channels != 1 && img.channels != 3 && img.channels != 4) {
    throw std::invalid_argument("not an image: " + std::to_string(img.channels) + " channels");
  }
  // Widened to 64 bits before multiplying: even two maximal ints times 4 channels fit, so the
  // product cannot wrap to a small number that happens to match.
  const uint64_t expected = static_cast<uint64_t>(img.width) * static_cast<uint64_t>(img.height) * img.channels;
  if (img.bytes.size() != expected) {
    throw std::invalid_argument("not an image: " + std::to_string(img.bytes.size()) + " bytes for " +
                                std::to_string(img.width) + "x" + std::to_string(img.height) + "x" +
                                std::to_string(img.channels));
  }
}

Image to_grey(const Image& img) {
  check_image(img);
  if (img.channels == 1) return img;
  const size_t n = static_cast<size_t>(img.width) * img.height;
  Image out{img.width, img.height, 1, std::vector<uint8_t>(n)};
  const int c = img.channels;
  for (size_t i = 0; i < n; ++i) out.bytes[i] = luma(img.bytes.data() + i * c);
  return out;
}

Image to_rgb(Image img) {
  check_image(img);
  return img.channels == 3 ? img : widen(img, 3);
}

Image to_rgba(Image img) {
  check_image(img);
  return img.channels == 4 ? img : widen(img, 4);
}

Image resize_bilinear(Image img, int width, int height) {
  check_image(img);
  if (width <= 0 || height <= 0) throw std::invalid_argument("resize to an empty size");
  // Each pass rounds to bytes, so swapping the two could shift some values by a level.
  return resize_vertical(resize_horizontal(std::move(img), width), height);
}

Image raise_contrast(Image img, double factor) {
  require_rgb(img);
  const size_t n = static_cast<size_t>(img.width) * img.height;
  uint64_t sum[3] = {0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    sum[0] += img.bytes[i * 3];
    sum[1] += img.bytes[i * 3 + 1];
    sum[2] += img.bytes[i * 3 + 2];
  }
  // The mean of the luma before it is rounded per pixel: one division for the image.
  const double mean = static_cast<double>(299 * sum[0] + 587 * sum[1] + 114 * sum[2]) / (1000.0 * static_cast<double>(n));
  std::array<uint8_t, 256> table{};
  // Moves each level away from the mean and limits it, once per possible byte; one table serves
  // all three channels. With a mean of 100 and a factor of 2.2, 120 becomes 144 and 50 becomes 0.
  for (int v = 0; v < 256; ++v) table[v] = clamp_round(mean + factor * (v - mean));
  for (auto& b : img.bytes) b = table[b];
  return img;
}

Image raise_sharpness(const Image& img, int factor) {
  require_rgb(img);
  // Results go to a copy, so that the sums below read only unsharpened neighbours; the copy also
  // supplies the border pixels, which keep their values.
  Image out = img;
  const int w = img.width;
  const int h = img.height;
  // An image this small is all border: no pixel has a neighbour on every side.
  if (w < 3 || h < 3) return out;
  const size_t stride = static_cast<size_t>(w) * 3;
  for (int y = 1; y < h - 1; ++y) {
    const uint8_t* up = img.bytes.data() + (y - 1) * stride;
    const uint8_t* mid = up + stride;
    const uint8_t* down = mid + stride;
    uint8_t* dst = out.bytes.data() + y * stride;
    // k counts bytes, so k - 3 and k + 3 are the same channel of the left and right neighbours.
    // The bounds leave out the first and last pixel of the row.
    for (size_t k = 3; k < stride - 3; ++k) {
      const int sum = up[k - 3] + up[k] + up[k + 3] + mid[k - 3] + 5 * mid[k] + mid[k + 3] + down[k - 3] + down[k] +
                      down[k + 3];
      const int s = ((sum + 6) * 5042) >> 16;  // (sum + 6) / 13, exact for every sum of 13 bytes
      // Pushes the pixel away from its smoothed value s; a factor of 1 would leave it as it is. A
      // pixel of 113 among neighbours of 100 has the sum 1365 and s = 105, so a factor of 2 gives
      // 105 + 2 * 8 = 121.
      dst[k] = static_cast<uint8_t>(std::clamp(s + factor * (mid[k] - s), 0, 255));
    }
  }
  return out;
}

}  // namespace qv::display_reader
