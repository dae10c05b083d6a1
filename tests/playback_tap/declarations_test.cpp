/*
 * Checks the declarations the stream is built on without opening any audio: GUID text is parsed
 * into a record and its 16-byte image, and Windows build numbers are judged against a minimum. A
 * last test runs readelf on the built libraries and searches their dynamic entries for libpulse.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "playback_tap/loopback_declarations.h"

namespace qv::playback_tap::detail {
namespace {

IidImage image_of(const char* text) { return iid_image(GUID::from_str(text)); }

TEST(GuidFromStr, ImagesOfTheIdentifiers) {
  // The first three groups are stored low byte first and the last eight bytes in text order, so
  // 1CB9AD4C becomes 4C AD B9 1C while B178 stays B1 78. Letter case, braces and hyphens make no
  // difference to the result.
  struct Case {
    const char* text;
    IidImage bytes;
  } cases[] = {
      {"{1CB9AD4C-DBFA-4c32-B178-C2F568A703B2}",
       {0x4C, 0xAD, 0xB9, 0x1C, 0xFA, 0xDB, 0x32, 0x4C, 0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}},
      {"{1CB9AD4C-DBFA-4C32-B178-C2F568A703B2}",
       {0x4C, 0xAD, 0xB9, 0x1C, 0xFA, 0xDB, 0x32, 0x4C, 0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}},
      {"{00000000-0000-0000-C000-000000000046}", {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}},
      {"{94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}",
       {0x94, 0x2B, 0xEA, 0x94, 0xCC, 0xE9, 0xE0, 0x49, 0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}},
      {"1cb9ad4cdbfa4c32b178c2f568a703b2",
       {0x4C, 0xAD, 0xB9, 0x1C, 0xFA, 0xDB, 0x32, 0x4C, 0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}},
  };
  for (const auto& c : cases) EXPECT_EQ(image_of(c.text), c.bytes) << c.text;
  // The record's fields read the text's groups as numbers.
  GUID g = GUID::from_str("{1CB9AD4C-DBFA-4c32-B178-C2F568A703B2}");
  EXPECT_EQ(g.Data1, 0x1CB9AD4Cu);
  EXPECT_EQ(g.Data2, 0xDBFA);
  EXPECT_EQ(g.Data3, 0x4C32);
  // The record in memory must equal the image byte for byte, so its fields can have no padding or
  // other order.
  EXPECT_EQ(std::memcmp(&g, image_of("{1CB9AD4C-DBFA-4c32-B178-C2F568A703B2}").data(), 16), 0);
}

TEST(GuidFromStr, MalformedTextIsInvalidArgument) {
  for (const char* bad : {"{1CB9AD4C-DBFA-4c32-B178-C2F568A703B}",     // 31 digits
                          "{1CB9AD4C-DBFA-4c32-B178-C2F568A703B2F}",   // 33 digits
                          "{1CB9AD4C-DBFA-4c32-B178-C2F568A703BG}",    // a letter beyond F
                          "{1CB9AD4C DBFA-4c32-B178-C2F568A703B2}", ""}) {
    EXPECT_THROW(GUID::from_str(bad), std::invalid_argument) << bad;
  }
}

TEST(WindowsBuildRule, From20348On) {
  // Tests both sides of the limit; an unknown build counts as unsupported.
  EXPECT_FALSE(windows_build_supported(20347));
  EXPECT_TRUE(windows_build_supported(20348));
  EXPECT_TRUE(windows_build_supported(22631));
  EXPECT_FALSE(windows_build_supported(std::nullopt));
}

// Neither the module nor the stand-in under it links libpulse: it is opened by name.
TEST(Linking, NoLibpulseEntry) {
  for (const char* lib : {"libqv_playback_tap.so", "libqv_platform.so"}) {
    std::string cmd = std::string("readelf -d '") + QV_LIB_DIR + "/" + lib + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // A failed readelf shows up here as a non-zero status.
    ASSERT_EQ(pclose(p), 0) << cmd;
    // Proves that dependencies were listed at all; on empty output the next check would pass
    // without meaning.
    EXPECT_NE(out.find("NEEDED"), std::string::npos) << lib;
    EXPECT_EQ(out.find("libpulse"), std::string::npos) << lib << "\n" << out;
  }
}

}  // namespace
}  // namespace qv::playback_tap::detail
