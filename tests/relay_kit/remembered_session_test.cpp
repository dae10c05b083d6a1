#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/crypto.h"
#include "relay_kit/remembered_session.h"
#include "support/fake_dpapi.h"

namespace rk = qv::relay_kit;
namespace fs = std::filesystem;

class RememberedSessionTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_ = fs::temp_directory_path() / ("qv_rs_" + qv::uuid4_hex());
  qv::test::ScopedFakeDpapi dpapi_;
};

TEST_F(RememberedSessionTest, RoundTripSealedAndPrivate) {
  const std::string dir = (root_ / "QV_Orvanta").string();
  EXPECT_TRUE(rk::load_remembered_session(dir).empty());
  rk::save_remembered_session("rt_very_secret_token", "ayse@example.com", dir);
  auto got = rk::load_remembered_session(dir);
  EXPECT_EQ(got["refresh_token"], "rt_very_secret_token");
  EXPECT_EQ(got["email"], "ayse@example.com");

  const std::string file = dir + "/" + rk::kRememberedSessionFile;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(raw.find("rt_very_secret_token"), std::string::npos);
  EXPECT_EQ(raw.find("ayse@example.com"), std::string::npos);

  rk::clear_remembered_session(dir);
  EXPECT_TRUE(rk::load_remembered_session(dir).empty());
  EXPECT_NO_THROW(rk::clear_remembered_session(dir));
}

TEST_F(RememberedSessionTest, DamagedOrForeignFilesLoadEmpty) {
  const std::string dir = root_.string();
  rk::save_remembered_session("rt_1", "a@example.com", dir);
  const std::string file = dir + "/" + rk::kRememberedSessionFile;
  std::string sealed;
  {
    std::ifstream in(file, std::ios::binary);
    sealed.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  for (std::string damaged : {std::string("garbage"), std::string(), sealed.substr(0, sealed.size() / 2),
                              sealed.substr(0, sealed.size() - 1) + char(sealed.back() ^ 1)}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_TRUE(rk::load_remembered_session(dir).empty());
  }
  // Another user's key cannot open it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << sealed;
  {
    qv::test::ScopedFakeDpapi other_user;
    EXPECT_TRUE(rk::load_remembered_session(dir).empty());
  }
  EXPECT_EQ(rk::load_remembered_session(dir)["refresh_token"], "rt_1");
  rk::save_remembered_session("", "a@example.com", dir);  // an empty token clears
  EXPECT_FALSE(fs::exists(file));
}
