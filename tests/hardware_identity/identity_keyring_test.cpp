// The identity over the real DPAPI stand-in and the test Secret Service: another process of
// the same user loads the identity this one made, and no key file is written meanwhile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/crypto.h"
#include "hardware_identity/device_identity.h"
#include "support/fake_dpapi.h"
#include "support/services.h"

namespace {

using namespace qv::hardware_identity;
namespace fs = std::filesystem;

std::string key_file() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  const std::string base = (x && x[0] == '/') ? std::string(x) : std::string(std::getenv("HOME")) + "/.config";
  return base + "/QV_Orvanta/dpapi_master.key";
}

TEST(IdentityKeyring, SecondProcessLoadsTheIdentityTheFirstMade) {
  QV_REQUIRE_SERVICE("keyring");
  const fs::path dir = fs::temp_directory_path() / ("qv-identity-kr-" + qv::hex_lower(qv::random_bytes(6)));
  const bool had_key_file = fs::exists(key_file());
  auto made = load_or_create_device_identity(dir.string(), "account-1");

  const int rc = qv::test::run_self_test("IdentityKeyringChild.DISABLED_LoadsAndReports",
                                         {{"QV_TEST_IDENTITY_DIR", dir.string()}});
  EXPECT_EQ(rc, 0);
  std::ifstream in(dir / "child.txt");
  std::string device_id, pub;
  in >> device_id >> pub;
  EXPECT_EQ(device_id, made->device_id()) << "the child reported nothing";
  EXPECT_EQ(pub, made->public_key_b64u());
  EXPECT_EQ(fs::exists(key_file()), had_key_file) << "the Secret Service answered: no key file";
  fs::remove_all(dir);
}

// Runs only as the child of the test above.
TEST(IdentityKeyringChild, DISABLED_LoadsAndReports) {
  const char* dir = std::getenv("QV_TEST_IDENTITY_DIR");
  ASSERT_NE(dir, nullptr);
  ASSERT_TRUE(has_scoped_device_identity(std::string(dir), "account-1"));
  auto id = load_or_create_device_identity(std::string(dir), "account-1");
  std::ofstream(fs::path(dir) / "child.txt") << id->device_id() << " " << id->public_key_b64u() << "\n";
}

}  // namespace
