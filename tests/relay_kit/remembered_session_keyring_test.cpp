#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/crypto.h"
#include "relay_kit/remembered_session.h"
#include "support/services.h"

namespace rk = qv::relay_kit;
namespace fs = std::filesystem;

// The real DPAPI stand-in over the Secret Service of the test session.
TEST(RememberedSessionKeyring, RoundTripTwoDirsApartNoTokenOnDisk) {
  QV_REQUIRE_SERVICE("keyring");
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const fs::path base = fs::path(home) / ("qv_rs_" + qv::uuid4_hex());
  const std::string a = (base / "a").string(), b = (base / "b").string();
  const std::string token_a = "rt_" + qv::token_urlsafe(24), token_b = "rt_" + qv::token_urlsafe(24);
  rk::save_remembered_session(token_a, "a@example.com", a);
  rk::save_remembered_session(token_b, "b@example.com", b);
  EXPECT_EQ(rk::load_remembered_session(a)["refresh_token"], token_a);
  EXPECT_EQ(rk::load_remembered_session(b)["refresh_token"], token_b);
  rk::clear_remembered_session(a);
  EXPECT_TRUE(rk::load_remembered_session(a).empty());
  EXPECT_EQ(rk::load_remembered_session(b)["email"], "b@example.com");

  // Neither token lies in any file under HOME (master key files included).
  for (auto it = fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file() || it->file_size() > (8u << 20)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(token_a), std::string::npos) << it->path();
    EXPECT_EQ(bytes.find(token_b), std::string::npos) << it->path();
  }
  fs::remove_all(base);
}
