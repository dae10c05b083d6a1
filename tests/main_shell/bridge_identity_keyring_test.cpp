#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "main_shell/bridge.h"
#include "support/fake_bridge_ports.h"
#include "support/services.h"

using P = qv::test::BridgeTestPeer;

namespace {

// The real DPAPI stand-in (its master key in the Secret Service): a second bridge over the same
// data directory finds the identity the first one made.
TEST(BridgeIdentityKeyring, ConstructionCreatesThenReloadsTheInstallationIdentity) {
  QV_REQUIRE_SERVICE("keyring");
  std::string dir = (std::filesystem::temp_directory_path() / "qv-bridge-keyring-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  qv::test::FakeBridgePorts fakes1, fakes2;
  qv::main_shell::BridgeOptions o;
  o.device_storage_dir = dir + "/data";
  o.ports = fakes1.ports();
  auto first = qv::main_shell::DesktopWebViewBridge::create(o);
  o.ports = fakes2.ports();
  auto second = qv::main_shell::DesktopWebViewBridge::create(o);
  EXPECT_EQ(P::_primary_device_identity(*first)->device_id(), P::_primary_device_identity(*second)->device_id());
  std::filesystem::remove_all(dir);
}

}  // namespace
