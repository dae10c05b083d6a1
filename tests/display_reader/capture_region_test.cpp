// Which stored regions the reader accepts, and as which rectangle.
#include "display_reader/capture_region.h"

#include <gtest/gtest.h>

namespace {

using qv::CaptureRegion;
using qv::json;
using qv::display_reader::normalize_capture_region;

TEST(NormalizeCaptureRegion, FormsFieldsAndBounds) {
  struct Case {
    const char* region;
    std::optional<CaptureRegion> expected;
  } cases[] = {
      {R"({"x": 100, "y": 200, "w": 300, "h": 50})", CaptureRegion{100, 200, 300, 50}},
      {R"({"left": 5, "y": 6, "width": 30, "h": 20})", CaptureRegion{5, 6, 30, 20}},
      {R"({"left": null, "x": 5, "y": 6, "w": 30, "h": 20})", std::nullopt},  // the long key wins
      {R"({"x": 0, "y": 0, "w": " 40 ", "h": "+16"})", CaptureRegion{0, 0, 40, 16}},
      {R"({"x": -12.5, "y": 0, "w": 30.9, "h": 20})", CaptureRegion{-12, 0, 30, 20}},
      {R"({"x": 0, "y": 0, "w": "30.5", "h": 20})", std::nullopt},
      {R"({"x": -1920, "y": -5, "w": 24, "h": 16})", CaptureRegion{-1920, -5, 24, 16}},
      {R"({"x": 0, "y": 0, "w": 23, "h": 16})", std::nullopt},
      {R"({"x": 0, "y": 0, "w": 24, "h": 15})", std::nullopt},
      {R"({"x": 0, "y": 0, "w": 300})", std::nullopt},
      {R"({"x": true, "y": 0, "w": 300, "h": 100})", std::nullopt},
      {R"({"x": [1], "y": 0, "w": 300, "h": 100})", std::nullopt},
      {R"({"x": 0, "y": 0, "w": 1e300, "h": 100})", std::nullopt},
      {R"({"x": 1, "y": 2, "w": 300, "h": 100, "preset": false, "extra": "kept aside"})", CaptureRegion{1, 2, 300, 100}},
      {"null", std::nullopt},
      {"[0, 0, 300, 100]", std::nullopt},
      {R"("0,0,300,100")", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_capture_region(json::parse(c.region)), c.expected) << c.region;
  }
}

TEST(NormalizeCaptureRegion, GivesTheGrabbersForm) {
  const auto r = normalize_capture_region(json::parse(R"({"x": 10, "y": 20, "w": 300, "h": 100, "preset": true})"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(to_json(*r).dump(), R"({"left":10,"top":20,"width":300,"height":100})");
}

}  // namespace
