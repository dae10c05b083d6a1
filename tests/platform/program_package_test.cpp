/*
 * Checks that a test program run straight from the build tree reports the folder of its own
 * executable, no package and an empty unpack folder.
 */
#include "platform/program_package.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace {

TEST(ProgramPackage, BuildTreeIsNotPackagedAndKnowsItsFolder) {
  auto& package = qv::win::default_impl<qv::win::ProgramPackage>();
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(package.executable_folder(), std::filesystem::path(exe).parent_path().string());
  EXPECT_FALSE(package.is_packaged());
  EXPECT_EQ(package.unpack_folder(), "");
}

}  // namespace
