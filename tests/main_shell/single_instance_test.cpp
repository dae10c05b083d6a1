/*
 * Checks how a process claims the single-instance guard, gives it back, and brings a running
 * copy's window forward. An acquire has three outcomes: a real handle, an empty guard when another
 * process holds it, and a placeholder when no guard can be set up. The first two tests use real
 * processes and lock folders, steered through environment variables; the others put a fake
 * Kernel32 or User32 in place and compare the recorded calls.
 */
#include "main_shell/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/kernel32.h"
#include "platform/user32.h"
#include "support/fake_kernel32.h"
#include "support/fake_user32.h"

namespace {

namespace fs = std::filesystem;
using qv::main_shell::_acquire_single_instance_mutex;
using qv::main_shell::_focus_existing_window;
using qv::main_shell::_release_single_instance_mutex;
using qv::main_shell::SingleInstanceGuard;

// The iterator's own descriptor is counted too. It is there on every call, so two counts can still
// be compared with each other.
int open_descriptors() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// Sets a variable for one scope, or unsets it when the value is null, then puts the earlier state
// back. The name is kept as a bare pointer, so it must outlive the object; the tests pass
// literals.
class Env {
 public:
  Env(const char* name, const std::string* value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    had_ = std::getenv(name) != nullptr;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~Env() { had_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/qv-guard.XXXXXX";
    // mkdtemp fills in the local array and returns a pointer to it, so the path has to be copied
    // into the string before the constructor ends.
    path = ::mkdtemp(t);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

// Leaves out the empty guard as well as 0 and 1, the values that release treats as nothing to
// close.
bool is_real_handle(const SingleInstanceGuard& g) { return g.has_value() && *g != 0 && *g != 1; }

TEST(SingleInstanceGuard, AnotherProcessHoldsItUntilItDies) {
  TempDir run;
  const std::string dir = run.path;
  Env xdg("XDG_RUNTIME_DIR", &dir);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The holder must be a separate process, so that its death, not a release call, frees the guard.
  // It reports through the pipe after its acquire and then sleeps.
  const pid_t child = ::fork();
  if (child == 0) {
    const SingleInstanceGuard g = _acquire_single_instance_mutex();
    const char ok = is_real_handle(g) ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  // This read blocks until the child has tried its acquire, so the parent cannot get to the guard
  // first.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  ::close(ready[0]);
  ::close(ready[1]);

  // Counted after both pipe ends are closed, so that a difference can come only from the refused
  // acquire, which must leave no descriptor or handle behind.
  const int before = open_descriptors();
  EXPECT_EQ(_acquire_single_instance_mutex(), std::nullopt);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(qv::win::live_kernel_handles(), 0);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL lets the child run no cleanup, so the kernel must have dropped its lock. The waitpid
  // before this makes sure the child is gone before the retry.
  const SingleInstanceGuard mine = _acquire_single_instance_mutex();
  EXPECT_TRUE(is_real_handle(mine));
  _release_single_instance_mutex(mine);
  EXPECT_EQ(qv::win::live_kernel_handles(), 0);
  EXPECT_TRUE(is_real_handle(_acquire_single_instance_mutex("Local\\QV_Parlivo_other")));
}

// A guard that cannot be set up must not pass for another copy: the client runs unguarded.
TEST(SingleInstanceGuard, UnusableLockFolderRunsUnguarded) {
  TempDir tmp;
  const std::string file = tmp.path + "/not-a-folder";
  { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
  {
    // The variable names a regular file, so no lock file can be created beneath it.
    Env xdg("XDG_RUNTIME_DIR", &file);
    EXPECT_EQ(_acquire_single_instance_mutex(), qv::main_shell::UNGUARDED_PLACEHOLDER);
  }
  // With XDG_RUNTIME_DIR unset, the lock folder is qv- plus the effective user id under TMPDIR.
  // Each case puts something unacceptable at exactly this path.
  const std::string fallback = tmp.path + "/qv-" + std::to_string(::geteuid());
  const std::string real = tmp.path + "/real";
  fs::create_directory(real);
  ::chmod(real.c_str(), 0700);
  struct Case {
    const char* what;
    void (*make)(const std::string& fallback, const std::string& real);
  } cases[] = {
      {"owned by another user",
       [](const std::string& f, const std::string&) {
         fs::create_directory(f);
         ::chmod(f.c_str(), 0700);
         ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
       }},
      {"open to everyone",
       [](const std::string& f, const std::string&) {
         fs::create_directory(f);
         ::chmod(f.c_str(), 0777);
       }},
      {"a link", [](const std::string& f, const std::string& r) { fs::create_directory_symlink(r, f); }},
  };
  const std::string* none = nullptr;
  Env xdg("XDG_RUNTIME_DIR", none);
  Env tmpdir("TMPDIR", &tmp.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "owned by another user" && ::geteuid() != 0) continue;  // chown needs root
    // For the link case this removes the link and not the folder it points to, so the target is
    // still there to be checked after the loop.
    fs::remove_all(fallback);
    c.make(fallback, real);
    EXPECT_EQ(_acquire_single_instance_mutex(), qv::main_shell::UNGUARDED_PLACEHOLDER);
  }
  // An empty target shows that the link was refused before anything was written through it.
  EXPECT_TRUE(fs::is_empty(real));
  fs::remove_all(fallback);
  const SingleInstanceGuard fresh = _acquire_single_instance_mutex();
  EXPECT_TRUE(is_real_handle(fresh));
  struct stat st{};
  // lstat does not follow links, so this looks at the entry itself. The mask 07777 takes in the
  // special bits too, so the mode must be exactly 0700.
  ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  _release_single_instance_mutex(fresh);
}

TEST(SingleInstanceGuard, MutexAnswersMapToTheThreeKinds) {
  using qv::win::HANDLE;
  const auto h = reinterpret_cast<HANDLE>(0x5000);
  // Handle and error are read together. A handle with ERROR_ALREADY_EXISTS means another copy: the
  // result is empty and the extra handle is closed, logged as CloseHandle(20480), which is 0x5000
  // in decimal. A null handle with the same error gives the empty result with nothing to close.
  // Access denied or an exception gives 1, so the client still starts.
  struct Case {
    HANDLE handle;
    qv::win::DWORD error;
    bool throws;
    SingleInstanceGuard expected;
    bool closes;
  } cases[] = {
      {h, qv::win::ERROR_SUCCESS, false, 0x5000u, false},
      {h, qv::win::ERROR_ALREADY_EXISTS, false, std::nullopt, true},
      {nullptr, qv::win::ERROR_ALREADY_EXISTS, false, std::nullopt, false},
      {nullptr, qv::win::ERROR_ACCESS_DENIED, false, 1u, false},
      {h, qv::win::ERROR_SUCCESS, true, 1u, false},
  };
  for (const Case& c : cases) {
    qv::test::FakeKernel32 k;
    k.mutex_handle = c.handle;
    k.mutex_error = c.error;
    k.throw_on_create = c.throws;
    qv::win::ScopedKernel32Override use(k);
    EXPECT_EQ(_acquire_single_instance_mutex(), c.expected);
    std::vector<std::string> calls = {"CreateMutexW(null,0,Local\\QV_Parlivo_V1_SingleInstance)"};
    if (c.closes) calls.push_back("CloseHandle(20480)");
    EXPECT_EQ(k.calls(), calls);
  }
}

TEST(SingleInstanceGuard, ReleaseClosesOnlyARealHandleAndNeverFails) {
  qv::test::FakeKernel32 k;
  qv::win::ScopedKernel32Override use(k);
  // Empty, 0 and 1 own nothing, so no CloseHandle call may appear.
  for (SingleInstanceGuard g : {SingleInstanceGuard{}, SingleInstanceGuard{0u}, SingleInstanceGuard{1u}}) {
    _release_single_instance_mutex(g);
  }
  EXPECT_TRUE(k.calls().empty());
  k.throw_on_close = true;
  // The close is attempted and logged, 0x7000 being 28672, and its exception must not leave the
  // release function.
  _release_single_instance_mutex(0x7000u);
  EXPECT_EQ(k.calls(), std::vector<std::string>{"CloseHandle(28672)"});
}

TEST(FocusExistingWindow, RestoresThenBringsForward) {
  qv::test::FakeUser32 u;
  u.windows[0x400001] = {"QV Parlivo", true, 42};
  qv::win::ScopedUser32Override use(u);
  EXPECT_TRUE(_focus_existing_window());
  // The order matters: the window is shown before it is made the foreground window. 4194305 is
  // 0x400001, the handle set up above.
  EXPECT_EQ(u.calls(), (std::vector<std::string>{"FindWindowW(null,QV Parlivo)", "ShowWindow(4194305,9)",
                                                 "SetForegroundWindow(4194305)"}));
}

TEST(FocusExistingWindow, NoExactTitleOrAFailingLayerMeansFalse) {
  qv::test::FakeUser32 u;
  // The longer title begins with the wanted one, so a prefix match would wrongly find it. The
  // lookup must compare whole titles and stop there.
  u.windows[0x400002] = {"QV Parlivo 2", false, 42};
  qv::win::ScopedUser32Override use(u);
  EXPECT_FALSE(_focus_existing_window("QV Parlivo"));
  EXPECT_EQ(u.calls(), std::vector<std::string>{"FindWindowW(null,QV Parlivo)"});
  // Now the window is found, but the next call throws; the caller gets false and no exception.
  u.throw_on = "ShowWindow";
  EXPECT_FALSE(_focus_existing_window("QV Parlivo 2"));
}

}  // namespace
