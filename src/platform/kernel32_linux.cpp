/*
 * Backs the named mutex, process handles and image-name query with lock files and /proc. The free
 * functions at the end forward to the current Kernel32, by default LinuxKernel32, which keeps its
 * open objects in one process-wide table keyed by handle. A mutex lasts as long as its file
 * descriptor is open, so closing the handle frees the name. CreateMutexW returns a handle whether
 * or not it won the lock, so a caller has to read the last error straight afterwards.
 */
#include "platform/kernel32.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_map>

namespace qv::win {
namespace {

// Kept behind a unique_ptr, because a copy would close the same descriptor twice.
struct KernelObject {
  enum class Kind { mutex, process } kind;
  int fd = -1;    // mutex: the open lock file
  DWORD pid = 0;  // process
  ~KernelObject() {
    // Closing the descriptor also drops its flock, which frees the mutex name. A process object
    // keeps -1 and closes nothing.
    if (fd >= 0) ::close(fd);
  }
};

// Handle values are the objects' addresses, so they are never 0 or 1.
class HandleTable {
 public:
  HANDLE add(std::unique_ptr<KernelObject> obj) {
    // Taken before the move below, which leaves obj empty.
    HANDLE h = obj.get();
    std::lock_guard lock(mu_);
    objects_.emplace(h, std::move(obj));
    return h;
  }
  bool close(HANDLE h) {
    // Declared outside the locked block, so the object's destructor and its close call run after
    // the mutex is released.
    std::unique_ptr<KernelObject> obj;
    {
      std::lock_guard lock(mu_);
      auto it = objects_.find(h);
      if (it == objects_.end()) return false;
      obj = std::move(it->second);
      objects_.erase(it);
    }
    return true;
  }
  // A copy of the process id behind `h`, or 0 when `h` is not an open process handle.
  DWORD process_pid(HANDLE h) {
    std::lock_guard lock(mu_);
    auto it = objects_.find(h);
    // 0 can mean "no such process handle" because OpenProcess refuses pid 0. A mutex handle also
    // gives 0.
    if (it == objects_.end() || it->second->kind != KernelObject::Kind::process) return 0;
    return it->second->pid;
  }
  int size() {
    std::lock_guard lock(mu_);
    return static_cast<int>(objects_.size());
  }

 private:
  std::mutex mu_;
  std::unordered_map<HANDLE, std::unique_ptr<KernelObject>> objects_;
};

HandleTable& handles() {
  static HandleTable* table = new HandleTable;  // outlives every static destructor
  return *table;
}

// Reads errno itself, so call it directly after the failing call, before another one can overwrite
// the value.
[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The private folder used when there is no runtime folder: ours alone, or not used at all.
std::string private_lock_folder() {
  std::string tmp = env_or_empty("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  const std::string dir = tmp + "/qv-" + std::to_string(::geteuid());
  // A folder left by an earlier run is accepted here; the checks below decide whether it may be
  // used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw_errno("mutex folder");
  struct stat st{};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR test
  // even if it points to a directory.
  if (::lstat(dir.c_str(), &st) != 0) throw_errno("mutex folder");
  // The mask 07777 includes the setuid, setgid and sticky bits, so mode 01700 is refused just as
  // 0755 is.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
    throw std::system_error(EPERM, std::generic_category(), "mutex folder is not private");
  }
  return dir;
}

// Strips at most one prefix: "Local\app" and "Global\app" both become "app" and share one lock,
// while "Local\Global\app" keeps a backslash and is refused.
std::string mutex_object_name(const std::string& name) {
  std::string n = name;
  for (const char* prefix : {"Local\\", "Global\\"}) {
    const std::string p = prefix;
    if (n.compare(0, p.size(), p) == 0) {
      n = n.substr(p.size());
      break;
    }
  }
  if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos ||
      n.find('\\') != std::string::npos) {
    throw std::invalid_argument("mutex name");
  }
  return n;
}

// Reads to the end of the stream without asking for a size, since /proc files report 0. A file
// that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string base_name(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The image path as the process's own program sees it; Wine hosts report the Windows program.
std::string image_path_of(DWORD pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  char buf[4096];
  // readlink writes no terminating NUL, so the string below is built from the returned length.
  const ssize_t n = ::readlink((proc + "/exe").c_str(), buf, sizeof(buf) - 1);
  if (n < 0) throw_errno("process image");
  std::string path(buf, static_cast<size_t>(n));
  // Linux adds this suffix once the running file has been unlinked: "/opt/a (deleted)" becomes
  // "/opt/a".
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    path.resize(path.size() - deleted.size());
  }
  const std::string base = base_name(path);
  if (base == "wine-preloader" || base == "wine64-preloader" || base == "wine" || base == "wine64") {
    const std::string cmdline = read_file(proc + "/cmdline");
    // Arguments in cmdline are separated by NULs, so this takes the first one. If it is empty, the
    // loader's own path is returned.
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    if (!argv0.empty()) return argv0;
  }
  return path;
}

class LinuxKernel32 final : public Kernel32 {
 public:
  HANDLE CreateMutexW(const void* /*security*/, BOOL initial_owner, LPCWSTR name) override {
    if (initial_owner || !name) throw std::invalid_argument("CreateMutexW: unnamed or owned mutex");
    const std::string object = mutex_object_name(from_wide(name));
    std::string dir = env_or_empty("XDG_RUNTIME_DIR");
    if (dir.empty()) dir = private_lock_folder();
    const std::string path = dir + "/" + object + ".lock";
    // Owns the descriptor from the moment it is opened, so each throw below closes it.
    auto obj = std::make_unique<KernelObject>();
    obj->kind = KernelObject::Kind::mutex;
    // O_CLOEXEC matters for the lock: a program started by this process would otherwise inherit
    // the descriptor and hold the mutex after CloseHandle. The file itself stays on disk; only the
    // lock on it counts.
    obj->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (obj->fd < 0) throw_errno("mutex lock file");
    DWORD code = ERROR_SUCCESS;
    // An flock belongs to the open file, not to the process, so a second CreateMutexW for the same
    // name within this process also gets ERROR_ALREADY_EXISTS.
    if (::flock(obj->fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) throw_errno("mutex lock");
      code = ERROR_ALREADY_EXISTS;
    }
    HANDLE h = handles().add(std::move(obj));
    // Set on success too, so that an older ERROR_ALREADY_EXISTS is not taken for this call's
    // result.
    SetLastError(code);
    return h;
  }

  BOOL CloseHandle(HANDLE handle) override {
    if (!handles().close(handle)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE_;
    }
    return TRUE_;
  }

  HANDLE OpenProcess(DWORD /*access*/, BOOL /*inherit*/, DWORD pid) override {
    struct stat st{};
    // Tests only that the process exists. Its image link is read at query time, where access can
    // still be denied.
    if (pid == 0 || ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto obj = std::make_unique<KernelObject>();
    obj->kind = KernelObject::Kind::process;
    obj->pid = pid;
    return handles().add(std::move(obj));
  }

  BOOL QueryFullProcessImageNameW(HANDLE process, DWORD /*flags*/, LPWSTR buffer, DWORD* size) override {
    const DWORD pid = handles().process_pid(process);
    if (pid == 0 || !buffer || !size) {
      SetLastError(pid == 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
      return FALSE_;
    }
    std::u16string wide;
    // Turns system errors from the /proc lookup into last-error codes; other exception types pass
    // through to the caller.
    try {
      wide = to_wide(image_path_of(pid));
    } catch (const std::system_error& e) {
      SetLastError(e.code().value() == EACCES || e.code().value() == EPERM ? ERROR_ACCESS_DENIED
                                                                           : ERROR_INVALID_PARAMETER);
      return FALSE_;
    }
    // One more unit is needed for the NUL: a path of 10 units needs a size of at least 11. On
    // failure neither the buffer nor the size is changed.
    if (wide.size() + 1 > *size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE_;
    }
    wide.copy(buffer, wide.size());
    buffer[wide.size()] = 0;
    *size = static_cast<DWORD>(wide.size());
    return TRUE_;
  }
};

}  // namespace

template <>
std::atomic<Kernel32*>& override_slot<Kernel32>() {
  static std::atomic<Kernel32*> slot{nullptr};
  return slot;
}

template <>
Kernel32& default_impl<Kernel32>() {
  return make_default<Kernel32, LinuxKernel32>();
}

HANDLE CreateMutexW(const void* security, BOOL initial_owner, LPCWSTR name) {
  return current_impl<Kernel32>().CreateMutexW(security, initial_owner, name);
}
BOOL CloseHandle(HANDLE handle) { return current_impl<Kernel32>().CloseHandle(handle); }
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid) {
  return current_impl<Kernel32>().OpenProcess(access, inherit, pid);
}
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR buffer, DWORD* size) {
  return current_impl<Kernel32>().QueryFullProcessImageNameW(process, flags, buffer, size);
}

int live_kernel_handles() { return handles().size(); }

}  // namespace qv::win
