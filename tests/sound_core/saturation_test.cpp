// The block saturation against a correctly rounded tanh: the presets and the limiter may use it
// in place of the C library's tanhf only while it stays this close.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "sound_core/saturation.h"

namespace qv::sound_core {
namespace {

int64_t ulp_distance(float a, float b) {
  int32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  if ((x < 0) != (y < 0)) return a == b ? 0 : INT64_MAX;
  return std::abs(static_cast<int64_t>(x) - y);
}

TEST(Saturation, TanhIsCorrectlyRoundedAcrossTheFloatRange) {
  // Every 4099th float from the smallest to infinity, both signs: the series, the exp form,
  // the switch between them at 0.25, and the saturated end.
  int64_t worst = 0;
  for (uint32_t bits = 0; bits < 0x7f800000u; bits += 4099) {
    float f;
    std::memcpy(&f, &bits, 4);
    for (float x : {f, -f}) {
      const auto want = static_cast<float>(std::tanh(static_cast<long double>(x)));
      worst = std::max(worst, ulp_distance(static_cast<float>(detail::tanh_double(x)), want));
    }
  }
  EXPECT_LE(worst, 1);
  for (float x : {0.25f, std::nextafter(0.25f, 0.0f), 9.99f, 10.0f, 1e30f}) {
    EXPECT_LE(ulp_distance(static_cast<float>(detail::tanh_double(x)), static_cast<float>(std::tanh((long double)x))), 1)
        << x;
  }
}

TEST(Saturation, EdgesAndTheProductOrder) {
  EXPECT_EQ(static_cast<float>(detail::tanh_double(std::numeric_limits<double>::infinity())), 1.0f);
  EXPECT_EQ(static_cast<float>(detail::tanh_double(-std::numeric_limits<double>::infinity())), -1.0f);
  EXPECT_TRUE(std::signbit(detail::tanh_double(-0.0)));
  EXPECT_TRUE(std::isnan(detail::tanh_double(std::nan(""))));

  std::vector<float> v = {0.0f, 0.3f, -0.7f, 2.0f, -40.0f};
  std::vector<float> out(v.size());
  detail::saturate(v.data(), out.data(), v.size(), 1.45f, 0.88f);
  for (size_t i = 0; i < v.size(); ++i) {
    const float t = 1.45f * v[i];
    EXPECT_EQ(out[i], static_cast<float>(detail::tanh_double(t)) * 0.88f) << i;
    EXPECT_LE(ulp_distance(out[i], std::tanh(t) * 0.88f), 3) << i;
  }
  detail::saturate(v.data(), v.data(), v.size(), 1.45f, 0.88f);  // in place
  EXPECT_EQ(v, out);
}

}  // namespace
}  // namespace qv::sound_core
