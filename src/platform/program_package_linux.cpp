/*
 * Both answers come from the file system at each call: the running executable's own path gives its
 * folder, and a marker file in that folder makes the program count as packaged.
 */
#include "platform/program_package.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace qv::win {
namespace {

class LinuxProgramPackage final : public ProgramPackage {
 public:
  bool is_packaged() override {
    const std::string dir = executable_folder();
    struct stat st{};
    // lstat does not follow links, so a symbolic link or a directory of that name does not count.
    return !dir.empty() && ::lstat((dir + "/" + PACKAGED_MARKER_FILE).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  std::string unpack_folder() override { return ""; }

  std::string executable_folder() override {
    char buf[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "";
    const std::string path(buf, static_cast<size_t>(n));
    const size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return "";
    // "/opt/qv/app" gives "/opt/qv"; "/app" has its slash at 0 and gives "/" instead of an empty
    // string.
    return cut == 0 ? "/" : path.substr(0, cut);
  }
};

}  // namespace

template <>
std::atomic<ProgramPackage*>& override_slot<ProgramPackage>() {
  static std::atomic<ProgramPackage*> slot{nullptr};
  return slot;
}

template <>
ProgramPackage& default_impl<ProgramPackage>() {
  return make_default<ProgramPackage, LinuxProgramPackage>();
}

}  // namespace qv::win
