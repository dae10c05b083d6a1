#include "display_reader/frame_prep.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/crypto.h"

namespace {

using qv::display_reader::_compute_frame_digest;
using qv::display_reader::_preprocess_enhanced_only;
using qv::display_reader::Image;
using qv::display_reader::preprocess_chat_variants;

Image solid(int w, int h, int channels, std::vector<uint8_t> px) {
  Image img{w, h, channels, {}};
  for (int i = 0; i < w * h; ++i) img.bytes.insert(img.bytes.end(), px.begin(), px.end());
  return img;
}

// Dark background with a bright bar in the middle third, as chat text on a game.
Image chat_like(int w, int h) {
  Image img = solid(w, h, 3, {16, 20, 24});
  for (int y = h / 3; y < 2 * h / 3; ++y) {
    for (int x = w / 4; x < 3 * w / 4; ++x) {
      uint8_t* p = img.bytes.data() + (static_cast<size_t>(y) * w + x) * 3;
      p[0] = 230, p[1] = 230, p[2] = 230;
    }
  }
  return img;
}

TEST(FramePrep, EnhancedSizeDoublesWithAFloorOf48By32) {
  const std::vector<std::tuple<int, int, int, int>> sizes = {{24, 16, 48, 32}, {300, 60, 600, 120}, {10, 10, 48, 32}};
  for (const auto& [w, h, ew, eh] : sizes) {
    const auto [enhanced, threshold] = preprocess_chat_variants(chat_like(w, h));
    EXPECT_EQ(enhanced.width, ew) << w << "x" << h;
    EXPECT_EQ(enhanced.height, eh) << w << "x" << h;
    EXPECT_EQ(enhanced.channels, 3);
    EXPECT_EQ(threshold.width, ew);
    EXPECT_EQ(threshold.height, eh);
    EXPECT_EQ(threshold.channels, 3);
    EXPECT_EQ(_preprocess_enhanced_only(chat_like(w, h)), enhanced);
  }
}

TEST(FramePrep, ThresholdTurnsBrightOfAnyChannelBlackAndTheRestWhite) {
  const std::vector<std::pair<std::vector<uint8_t>, uint8_t>> cases = {
      {{161, 20, 20}, 0}, {{20, 20, 161}, 0}, {{20, 255, 20}, 0}, {{160, 160, 160}, 255}, {{0, 0, 0}, 255}};
  for (const auto& [px, expected] : cases) {
    const Image bw = qv::display_reader::threshold_variant(solid(3, 2, 3, px));
    EXPECT_EQ(bw, solid(3, 2, 3, {expected, expected, expected})) << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
  }
  // A flat grey keeps its value through both enhancements, so the boundary shows end to end.
  EXPECT_EQ(preprocess_chat_variants(solid(30, 20, 1, {161})).second, solid(60, 40, 3, {0, 0, 0}));
  EXPECT_EQ(preprocess_chat_variants(solid(30, 20, 1, {160})).second, solid(60, 40, 3, {255, 255, 255}));
  // On a real frame the bar is black and the background white.
  const Image threshold = preprocess_chat_variants(chat_like(60, 30)).second;
  auto at = [&](int x, int y) { return threshold.bytes[(static_cast<size_t>(y) * threshold.width + x) * 3]; };
  EXPECT_EQ(at(60, 30), 0);
  EXPECT_EQ(at(2, 2), 255);
}

TEST(FramePrep, ContrastAndSharpnessRaiseEdges) {
  const Image enhanced = _preprocess_enhanced_only(chat_like(60, 30));
  auto red = [&](int x, int y) { return enhanced.bytes[(static_cast<size_t>(y) * enhanced.width + x) * 3]; };
  // The dark side is pushed down and the bright side up, beyond the 16 and 230 put in.
  EXPECT_LT(red(5, 5), 16);
  EXPECT_EQ(red(60, 30), 255);
}

TEST(FramePrep, GreyAndRgbaAreConvertedToRgb) {
  const Image rgb = _preprocess_enhanced_only(solid(30, 20, 3, {90, 90, 90}));
  EXPECT_EQ(_preprocess_enhanced_only(solid(30, 20, 1, {90})), rgb);
  // Alpha plays no part.
  EXPECT_EQ(_preprocess_enhanced_only(solid(30, 20, 4, {90, 90, 90, 0})), rgb);
  const Image coloured = chat_like(40, 20);
  Image rgba{40, 20, 4, {}};
  for (size_t i = 0; i < coloured.bytes.size(); i += 3) {
    rgba.bytes.insert(rgba.bytes.end(), {coloured.bytes[i], coloured.bytes[i + 1], coloured.bytes[i + 2], 17});
  }
  EXPECT_EQ(preprocess_chat_variants(rgba), preprocess_chat_variants(coloured));
}

TEST(FramePrep, DigestIsPinnedAndKeepsToItsSixteenLevelBands) {
  const Image frame = chat_like(200, 60);
  const std::string digest = _compute_frame_digest(frame);
  EXPECT_EQ(digest.size(), 40u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(_compute_frame_digest(chat_like(200, 60)), digest);
  // Pinned: a change of the grey weights, the resampling or its rounding shows here.
  EXPECT_EQ(digest, "bf1932406e6065d9ac639eda619c2667f5388aba");
  // A flat grey 40: every thumbnail value is 40 / 16 = 2.
  EXPECT_EQ(_compute_frame_digest(solid(64, 32, 3, {40, 40, 40})),
            qv::hex_lower(qv::sha1(std::string(512, '\x02'))));

  // 40 -> 47 stays in band 2; 40 -> 48 enters band 3.
  EXPECT_EQ(_compute_frame_digest(solid(64, 32, 3, {47, 47, 47})), _compute_frame_digest(solid(64, 32, 1, {40})));
  EXPECT_NE(_compute_frame_digest(solid(64, 32, 3, {48, 48, 48})), _compute_frame_digest(solid(64, 32, 1, {40})));

  // One pixel's change is seen when it moves its thumbnail cell across a band.
  Image changed = solid(64, 32, 3, {40, 40, 40});
  const std::string flat = _compute_frame_digest(changed);
  changed.bytes[0] = changed.bytes[1] = changed.bytes[2] = 200;  // cell (0,0): 2x2 pixels, +40 mean
  EXPECT_NE(_compute_frame_digest(changed), flat);
}

TEST(FramePrep, WrongByteCountIsNotAnImage) {
  const std::vector<Image> bad = {
      {10, 10, 3, std::vector<uint8_t>(299)}, {10, 10, 2, std::vector<uint8_t>(200)}, {0, 10, 3, {}}};
  for (const auto& img : bad) {
    EXPECT_THROW(_compute_frame_digest(img), std::invalid_argument);
    EXPECT_THROW(preprocess_chat_variants(img), std::invalid_argument);
  }
}

}  // namespace
