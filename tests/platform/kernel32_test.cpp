/*
 * Exercises the process and named-mutex calls of platform/kernel32.h against real files and
 * processes. The mutex tests point XDG_RUNTIME_DIR at a temporary folder and look at the lock file
 * that appears there. The process tests compare the image path reported for this program, and for
 * spawned copies of /bin/sleep, with the path known in advance. Handles have to be closed by the
 * test that opened them, because the last test expects a live count of zero.
 */
#include "platform/kernel32.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace qv::win;

std::string image_of(DWORD pid, DWORD buffer_size, BOOL* ok = nullptr, DWORD* error = nullptr) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE_, pid);
  EXPECT_NE(h, nullptr);
  std::u16string buf(buffer_size, u'\0');
  DWORD size = buffer_size;
  const BOOL r = QueryFullProcessImageNameW(h, 0, buf.data(), &size);
  if (ok) *ok = r;
  // Read before CloseHandle, which can set the last error itself, as the double close in the mutex
  // test shows.
  if (error) *error = GetLastError();
  CloseHandle(h);
  return r ? from_wide(buf.c_str()) : "";
}

class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/qv-k32.XXXXXX";
    path = ::mkdtemp(t);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

// Runs a copy of /bin/sleep named `name` with argv[0] `argv0`; waits until it has exec'd.
pid_t run_sleep_copy(const std::string& path, const std::string& argv0) {
  fs::copy_file("/bin/sleep", path);
  std::string a0 = argv0, a1 = "30";
  // The pointers lead into a0 and a1, so both strings have to live until posix_spawn has returned.
  char* argv[] = {a0.data(), a1.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  // posix_spawn returns during the exec, before the new argument vector is in place.
  for (int i = 0; i < 500; ++i) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    // An empty or unopened cmdline both peek as end of file, so either means another try; 500
    // tries of 2 ms give up after about a second.
    if (cmdline.peek() != std::ifstream::traits_type::eof()) break;
    usleep(2000);
  }
  return pid;
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(Kernel32Mutex, SecondCreateSeesTheMutexUntilTheFirstIsClosed) {
  TempDir run;
  ::setenv("XDG_RUNTIME_DIR", run.path.c_str(), 1);
  const std::u16string name = to_wide("Local\\qv_k32_test");
  HANDLE first = CreateMutexW(nullptr, FALSE_, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(reinterpret_cast<uintptr_t>(first), 1u);
  struct stat st{};
  // The "Local\" prefix is dropped and ".lock" added, so the name becomes qv_k32_test.lock. lstat
  // would show a link itself rather than its target.
  ASSERT_EQ(::lstat((run.path + "/qv_k32_test.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  HANDLE second = CreateMutexW(nullptr, FALSE_, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_TRUE(CloseHandle(first));

  // With both handles closed the name is free again, so this create reports success and not
  // ERROR_ALREADY_EXISTS.
  HANDLE third = CreateMutexW(nullptr, FALSE_, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(CloseHandle(third));
  EXPECT_FALSE(CloseHandle(third));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(Kernel32Mutex, LockFileIsNeverReachedThroughALink) {
  TempDir run, elsewhere;
  ::setenv("XDG_RUNTIME_DIR", run.path.c_str(), 1);
  // The link dangles on purpose: an open that followed it while creating would make `target`, so
  // the missing target proves it was not followed.
  fs::create_symlink(elsewhere.path + "/target", run.path + "/qv_link.lock");
  const std::u16string name = to_wide("Local\\qv_link");
  EXPECT_THROW(CreateMutexW(nullptr, FALSE_, name.c_str()), std::system_error);
  EXPECT_FALSE(fs::exists(elsewhere.path + "/target"));
  const std::u16string bad = to_wide("Local\\../escape");
  EXPECT_THROW(CreateMutexW(nullptr, FALSE_, bad.c_str()), std::invalid_argument);
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(Kernel32Process, ImageOfOurselvesAndItsBufferRule) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string path(self, static_cast<size_t>(n));
  EXPECT_EQ(image_of(::getpid(), 512), path);

  BOOL ok = TRUE_;
  DWORD error = 0;
  // The buffer holds the path but not its terminator: a path of 20 units needs 21.
  EXPECT_EQ(image_of(::getpid(), static_cast<DWORD>(to_wide(path).size()), &ok, &error), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, ERROR_INSUFFICIENT_BUFFER);
}

TEST(Kernel32Process, DeletedImageAndWineHostedProgram) {
  TempDir dir;
  const pid_t plain = run_sleep_copy(dir.path + "/gone-game", dir.path + "/gone-game");
  const pid_t wine = run_sleep_copy(dir.path + "/wine64-preloader", "Z:\\games\\r5apex.exe");
  // Removed only after the exec, while the process keeps running. Linux then adds " (deleted)" to
  // the /proc exe link, and the expected path comes without it.
  fs::remove(dir.path + "/gone-game");
  EXPECT_EQ(image_of(static_cast<DWORD>(plain), 512), dir.path + "/gone-game");
  // For a process whose file is named wine64-preloader the answer is argv[0], not the loader's
  // path.
  EXPECT_EQ(image_of(static_cast<DWORD>(wine), 512), "Z:\\games\\r5apex.exe");
  end(plain);
  end(wine);
}

TEST(Kernel32Process, NoSuchProcessOrHandle) {
  // The child is reaped before its pid is used; as an unreaped zombie it would still have an entry
  // in the process table.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE_, static_cast<DWORD>(pid)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  WCHAR buf[8];
  DWORD size = 8;
  int not_a_handle = 0;
  EXPECT_FALSE(QueryFullProcessImageNameW(&not_a_handle, 0, buf, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(live_kernel_handles(), 0);
}

}  // namespace
