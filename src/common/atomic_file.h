#pragma once
// Files that must survive a crash: written to a temporary of the write's own beside the target
// ("<name>.<pid>.<12 hex>.tmp", made with O_EXCL and O_NOFOLLOW), fsynced, renamed over the
// target, then the folder fsynced. Two writers of one path never share a temporary, so the
// target always holds one whole version. On failure the target is untouched, the temporary
// removed, and std::system_error thrown. A writer killed midway leaves its temporary behind:
// remove_stale_temporaries clears those at the next start.
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qv {

struct AtomicWriteOptions {
  mode_t mode = 0600;
};

void atomic_write_file(const std::string& path, std::string_view bytes, const AtomicWriteOptions& opts = {});

// Writes like atomic_write_file but never replaces a file: the bytes appear whole under the
// first of path_for(0), path_for(1), ... that no file holds yet, and that path is answered.
// Two callers at once always end under different names. Every candidate must lie in the folder
// of path_for(0); at most 10000 are tried.
std::string atomic_create_file(const std::function<std::string(int)>& path_for, std::string_view bytes,
                               const AtomicWriteOptions& opts = {});

// A fresh temporary name for a write of `name` in this process: "<name>.<pid>.<12 hex>.tmp".
std::string atomic_temporary_name(std::string_view name);

// Removes the temporaries that killed writers of `path` left beside it: names of the form above,
// only the user's own regular files (never a link or a folder), once their writer is gone (no such
// process) or they are older than a minute. Errors are ignored: cleaning up is best effort.
void remove_stale_temporaries(const std::string& path);
// The same for the file `name` in the folder open as `dir_fd`.
void remove_stale_temporaries_at(int dir_fd, std::string_view name);

}  // namespace qv
