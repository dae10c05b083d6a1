/*
 * Each override returns the public field paired with it, read at call time, so a test can change
 * the answers between calls on one object.
 */
#pragma once
// Packaged-program facts chosen by the test.
#include <string>

#include "platform/program_package.h"

namespace qv::test {

class FakeProgramPackage : public qv::win::ProgramPackage {
 public:
  bool packaged = true;
  std::string unpack;
  std::string executable;

  bool is_packaged() override { return packaged; }
  std::string unpack_folder() override { return unpack; }
  std::string executable_folder() override { return executable; }
};

}  // namespace qv::test
