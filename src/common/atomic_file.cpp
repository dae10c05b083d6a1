#include "common/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "common/crypto.h"

namespace qv {

namespace {

constexpr size_t kTempRandHex = 12;      // hex digits of the random tail of a temporary's name
constexpr time_t kTempStaleAfterS = 60;  // a temporary this old is no writer's any more
constexpr int kMaxCreateCandidates = 10000;

[[noreturn]] void fail(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void check_path(const std::string& path) {
  if (path.empty() || path.back() == '/') throw std::invalid_argument("atomic_write_file: no file name in path");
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

void sync_folder(const std::string& path) {
  // The new contents are in place now; a folder that cannot be synced (some file systems
  // refuse) must not report the write as failed, since the old contents are already gone.
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// The written, synced temporary beside a target; removed unless it was handed over.
class TempFile {
 public:
  // Throws only when no file was made.
  TempFile(const std::string& target, mode_t mode) {
    const std::string folder = folder_of(target);
    const std::string name = name_of(target);
    // O_EXCL and O_NOFOLLOW: the name is ours alone, and nothing planted there redirects the write.
    for (int attempt = 0; fd_ < 0; ++attempt) {
      path_ = folder + "/" + atomic_temporary_name(name);
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd_ < 0 && (errno != EEXIST || attempt == 3)) fail(errno, "open " + path_);
    }
  }
  void fill(std::string_view bytes, mode_t mode) {
    // umask narrows a new file's mode.
    if (::fchmod(fd_, mode) != 0) fail(errno, "chmod " + path_);
    write_all(fd_, bytes, path_);
    if (::fsync(fd_) != 0) fail(errno, "fsync " + path_);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(errno, "close " + path_);
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!handed_over_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  void handed_over() { handed_over_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool handed_over_ = false;
};

// Moves `temp` to `target` unless a file is there: true when moved, false when `target` is taken.
bool move_if_free(const std::string& temp, const std::string& target) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) fail(errno, "rename " + temp + " to " + target);
  // A file system without the no-replace rename: a hard link is just as exclusive.
  if (::link(temp.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return false;
    fail(errno, "link " + temp + " to " + target);
  }
  ::unlink(temp.c_str());
  return true;
}

// The writer's pid in a temporary's name of `name` ("<name>.<pid>.<12 hex>.tmp"), or -1.
long temporary_pid(std::string_view entry, std::string_view name) {
  constexpr std::string_view tail = ".tmp";
  if (entry.size() < name.size() + 1 + tail.size() || entry.substr(0, name.size()) != name ||
      entry[name.size()] != '.' || entry.substr(entry.size() - tail.size()) != tail) {
    return -1;
  }
  entry = entry.substr(name.size() + 1, entry.size() - name.size() - 1 - tail.size());  // "<pid>.<rand>"
  const size_t dot = entry.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > 10) return -1;
  const std::string_view digits = entry.substr(0, dot), rand = entry.substr(dot + 1);
  if (rand.size() != kTempRandHex) return -1;
  long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    pid = pid * 10 + (c - '0');
  }
  for (char c : rand) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return -1;
  }
  return pid > 0 ? pid : -1;
}

}  // namespace

std::string atomic_temporary_name(std::string_view name) {
  return std::string(name) + "." + std::to_string(::getpid()) + "." + hex_lower(random_bytes(kTempRandHex / 2)) + ".tmp";
}

void atomic_write_file(const std::string& path, std::string_view bytes, const AtomicWriteOptions& opts) {
  check_path(path);
  TempFile temp(path, opts.mode);
  temp.fill(bytes, opts.mode);
  if (::rename(temp.path().c_str(), path.c_str()) != 0) fail(errno, "rename " + temp.path() + " to " + path);
  temp.handed_over();
  sync_folder(path);
}

std::string atomic_create_file(const std::function<std::string(int)>& path_for, std::string_view bytes,
                               const AtomicWriteOptions& opts) {
  const std::string first = path_for(0);
  check_path(first);
  TempFile temp(first, opts.mode);
  temp.fill(bytes, opts.mode);
  for (int n = 0; n < kMaxCreateCandidates; ++n) {
    const std::string candidate = n == 0 ? first : path_for(n);
    check_path(candidate);
    if (folder_of(candidate) != folder_of(first)) throw std::invalid_argument("atomic_create_file: candidates in another folder");
    if (move_if_free(temp.path(), candidate)) {
      temp.handed_over();
      sync_folder(candidate);
      return candidate;
    }
  }
  fail(EEXIST, "no free name for " + first);
}

void remove_stale_temporaries(const std::string& path) {
  if (path.empty() || path.back() == '/') return;
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  remove_stale_temporaries_at(dir, name_of(path));
  ::close(dir);
}

void remove_stale_temporaries_at(int dir_fd, std::string_view name) {
  const int list_fd = ::dup(dir_fd);
  if (list_fd < 0) return;
  DIR* list = ::fdopendir(list_fd);
  if (list == nullptr) {
    ::close(list_fd);
    return;
  }
  const time_t now = ::time(nullptr);
  while (const dirent* e = ::readdir(list)) {
    const long pid = temporary_pid(e->d_name, name);
    if (pid < 0) continue;
    struct stat st {};
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const bool writer_gone = pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    if (writer_gone || now - st.st_mtime >= kTempStaleAfterS) ::unlinkat(dir_fd, e->d_name, 0);
  }
  ::closedir(list);
}

}  // namespace qv
