#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace qv {

namespace {

[[noreturn]] void fail(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void write_all(int fd, std::string_view bytes, const std::string& temp) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "write " + temp);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Removes the temporary unless it was handed over by the rename.
class TempFile {
 public:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  void close_checked() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(errno, "close " + path_);
  }
  void renamed() { renamed_ = true; }

 private:
  std::string path_;
  int fd_;
  bool renamed_ = false;
};

}  // namespace

void atomic_write_file(const std::string& path, std::string_view bytes, const AtomicWriteOptions& opts) {
  if (path.empty() || path.back() == '/') throw std::invalid_argument("atomic_write_file: no file name in path");
  if (opts.temp_suffix.empty() || opts.temp_suffix.find('/') != std::string::npos) {
    throw std::invalid_argument("atomic_write_file: the temporary suffix must be a plain, non-empty name part");
  }
  const std::string temp = path + opts.temp_suffix;
  // O_NOFOLLOW: a symlink planted at the temporary's name must not redirect the write.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, opts.mode);
  if (fd < 0) fail(errno, "open " + temp);
  TempFile file(temp, fd);
  // A stale temporary keeps its old mode through O_TRUNC, and umask narrows a new one.
  if (::fchmod(fd, opts.mode) != 0) fail(errno, "chmod " + temp);
  write_all(fd, bytes, temp);
  if (::fsync(fd) != 0) fail(errno, "fsync " + temp);
  file.close_checked();
  if (::rename(temp.c_str(), path.c_str()) != 0) fail(errno, "rename " + temp + " to " + path);
  file.renamed();
  // The new contents are in place now; a folder that cannot be synced (some file systems
  // refuse) must not report the write as failed, since the old contents are already gone.
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace qv
