#pragma once
// Facts about how the program was installed, standing in for a packaged ("frozen") Windows build:
// the program counts as packaged when the install step has put the marker file "qv_packaged"
// beside the executable; a development tree has none. Linux packages have no unpack folder.
#include <atomic>
#include <string>

#include "platform/stand_in.h"

namespace qv::win {

inline constexpr const char* PACKAGED_MARKER_FILE = "qv_packaged";

class ProgramPackage {
 public:
  virtual ~ProgramPackage() = default;
  virtual bool is_packaged() = 0;
  // The folder a packaged program loads its own files from; "" when it has none.
  virtual std::string unpack_folder() = 0;
  // The folder that holds the running executable.
  virtual std::string executable_folder() = 0;
};

template <>
std::atomic<ProgramPackage*>& override_slot<ProgramPackage>();
template <>
ProgramPackage& default_impl<ProgramPackage>();
using ScopedProgramPackageOverride = ScopedOverride<ProgramPackage>;

}  // namespace qv::win
