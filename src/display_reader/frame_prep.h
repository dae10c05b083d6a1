#pragma once
// What the reader does with a captured frame before recognition: a digest that tells an
// unchanged chat box from a changed one, and the two images handed to the OCR engine.
#include <string>
#include <utility>

#include "display_reader/image.h"

namespace qv::display_reader {

// 40 lower-case hex digits: SHA-1 of the 32x16 grey thumbnail in 16 levels (value / 16), row by
// row. A change that keeps every thumbnail value in its band keeps the digest.
std::string _compute_frame_digest(const Image& img);

// max(48, 2w) x max(32, 2h) RGB, contrast 2.2, then sharpness 2.0.
Image _preprocess_enhanced_only(const Image& img);

// The threshold image of an enhanced one.
Image threshold_variant(const Image& enhanced);

// (enhanced, threshold): in the threshold image a pixel whose largest channel of the enhanced
// image is above 160 is black, every other one white, as RGB.
std::pair<Image, Image> preprocess_chat_variants(const Image& img);

}  // namespace qv::display_reader
