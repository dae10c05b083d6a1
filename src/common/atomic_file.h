#pragma once
// Files that must survive a crash: written to a temporary beside the target (O_NOFOLLOW),
// fsynced, renamed over the target, then the folder fsynced. On failure the target is
// untouched, the temporary removed, and std::system_error thrown.
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qv {

struct AtomicWriteOptions {
  std::string temp_suffix = ".tmp";
  mode_t mode = 0600;
};

void atomic_write_file(const std::string& path, std::string_view bytes, const AtomicWriteOptions& opts = {});

}  // namespace qv
