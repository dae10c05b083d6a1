/*
 * Table-driven checks of how a JSON value becomes a capture region, plus a check of the way back
 * to JSON. Each input goes through normalize_capture_region, which yields either a full region or
 * nullopt, so one bad field refuses the whole region. The cases share no state and can run in any
 * order.
 */
#include "display_reader/capture_region.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using qv::CaptureRegion;
using qv::json;
using qv::display_reader::normalize_capture_region;

// `name` only labels a failure; an `expected` of nullopt means the input must be refused.
struct RegionCase {
  const char* name;
  json input;
  std::optional<CaptureRegion> expected;
};

TEST(NormalizeCaptureRegion, AcceptsEitherFormFieldByFieldAndRefusesTheRest) {
  // JSON text cannot spell NaN, so it is put into the value as a double.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A long key wins by being present, even when null: left null with x 5 is refused, not read as
  // 5. Numbers are cut toward zero (30.9 gives 30, -12.5 gives -12), yet the text "30.5" is
  // refused. The smallest size accepted is 24 by 16, while left may be negative.
  const std::vector<RegionCase> cases = {
      {"picker form", {{"x", 100}, {"y", 200}, {"w", 300}, {"h", 50}}, CaptureRegion{100, 200, 300, 50}},
      {"reader form", {{"left", 1}, {"top", 2}, {"width", 30}, {"height", 20}}, CaptureRegion{1, 2, 30, 20}},
      {"mixed forms", {{"left", 5}, {"y", 6}, {"width", 30}, {"h", 20}}, CaptureRegion{5, 6, 30, 20}},
      {"null long key beats short key", {{"left", nullptr}, {"x", 5}, {"y", 6}, {"w", 30}, {"h", 20}}, std::nullopt},
      {"text width", {{"x", 0}, {"y", 0}, {"w", "40"}, {"h", 20}}, CaptureRegion{0, 0, 40, 20}},
      {"text with blanks and sign", {{"x", " -7 "}, {"y", "+3"}, {"w", 40}, {"h", 20}}, CaptureRegion{-7, 3, 40, 20}},
      {"float width cut", {{"x", 0}, {"y", 0}, {"w", 30.9}, {"h", 20}}, CaptureRegion{0, 0, 30, 20}},
      {"negative float left toward zero", {{"x", -12.5}, {"y", 0}, {"w", 30}, {"h", 20}}, CaptureRegion{-12, 0, 30, 20}},
      {"decimal text", {{"x", 0}, {"y", 0}, {"w", "30.5"}, {"h", 20}}, std::nullopt},
      {"width 23", {{"x", 0}, {"y", 0}, {"w", 23}, {"h", 16}}, std::nullopt},
      {"24 by 16", {{"x", 0}, {"y", 0}, {"w", 24}, {"h", 16}}, CaptureRegion{0, 0, 24, 16}},
      {"height 15", {{"x", 0}, {"y", 0}, {"w", 24}, {"h", 15}}, std::nullopt},
      {"left of another monitor", {{"x", -1920}, {"y", 0}, {"w", 300}, {"h", 50}}, CaptureRegion{-1920, 0, 300, 50}},
      {"short key missing", {{"x", 0}, {"y", 0}, {"w", 300}}, std::nullopt},
      {"past int64", {{"x", 1e300}, {"y", 0}, {"w", 300}, {"h", 50}}, std::nullopt},
      {"NaN", {{"x", 0}, {"y", 0}, {"w", nan}, {"h", 50}}, std::nullopt},
      {"list value", {{"x", json::array({1})}, {"y", 0}, {"w", 300}, {"h", 50}}, std::nullopt},
      {"flag value", {{"x", true}, {"y", 0}, {"w", 300}, {"h", 50}}, std::nullopt},
      {"absent region", nullptr, std::nullopt},
      {"list region", json::array({0, 0, 300, 50}), std::nullopt},
      {"text region", "0,0,300,50", std::nullopt},
      {"number region", 42, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_capture_region(c.input), c.expected) << c.name;
  }
}

TEST(NormalizeCaptureRegion, RegionWritesItsFourFieldsInOrder) {
  // Comparing dumped text pins the key order as well as the values. to_json is found through
  // CaptureRegion's namespace, so it needs no using line.
  EXPECT_EQ(to_json(CaptureRegion{-5, 6, 300, 50}).dump(), R"({"left":-5,"top":6,"width":300,"height":50})");
  // A region written out reads back as itself.
  EXPECT_EQ(normalize_capture_region(to_json(CaptureRegion{-5, 6, 300, 50})), CaptureRegion({-5, 6, 300, 50}));
}

}  // namespace
