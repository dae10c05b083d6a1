/*
 * Checks how links are handed to the desktop's opener by making this test program play the opener.
 * The fixture puts a link to the program, named `xdg-open`, first on PATH and names a record file
 * in the environment; the spawned copy sees that variable during static initialization, writes
 * down what it was given and exits before any test runs. The parent then polls for the record and
 * compares it. PATH and the environment belong to the whole process, so they must be set before
 * the spawn and put back afterwards.
 */
#include "platform/browser.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/detached_child.h"
#include "platform/kernel32.h"

namespace {

namespace fs = std::filesystem;

// Started as "xdg-open" (a link to this test program on PATH), the program records its argument
// vector and open descriptors instead of running the tests.
[[maybe_unused]] const bool g_recorder = [] {
  // Without this variable the initializer returns at once and the program goes on to its tests.
  const char* out = std::getenv("QV_TEST_XDG_RECORD");
  if (!out) return false;
  std::string args;
  {
    // The inner block closes this file before the descriptors are listed, or it would appear among
    // them.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    args.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
  }
  std::string fds;
  DIR* d = opendir("/proc/self/fd");
  // The listing opens a descriptor of its own, which is skipped below along with `.` and `..`.
  const int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
    fds += std::string(e->d_name) + ' ';
  }
  closedir(d);
  // Written under another name and then renamed, so the parent, which waits only for the file to
  // exist, cannot read half a record. The temporary stream is closed at the end of this statement,
  // before the rename.
  std::ofstream(std::string(out) + ".tmp") << args << '\n' << fds;
  fs::rename(std::string(out) + ".tmp", out);
  // As xdg-open does without a browser: complain on both streams and exit 3.
  if (const char* code = std::getenv("QV_TEST_XDG_EXIT")) {
    std::fputs("xdg-open: no method available\n", stdout);
    std::fputs("xdg-open: no method available\n", stderr);
    std::_Exit(std::atoi(code));
  }
  std::_Exit(0);
}();

class RecordingXdgOpen : public testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/qv-browser.XXXXXX";
    // `mkdtemp` fills in the name in place, hence the writable array.
    dir = ::mkdtemp(t);
    // The link is resolved first: one pointing at `/proc/self/exe` itself would mean whichever
    // process follows it.
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), dir / "xdg-open");
    record = dir / "record";
    old_path = std::getenv("PATH");
    ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
    ::setenv("QV_TEST_XDG_RECORD", record.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("QV_TEST_XDG_RECORD");
    fs::remove_all(dir);
  }
  // Waits up to 20 seconds (2000 times 10 ms). If no record appears it returns an empty string, so
  // the comparison fails instead of hanging.
  std::string wait_for_record() {
    for (int i = 0; i < 2000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Children of ours that have ended but were never reaped.
  static int zombie_children() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::ifstream stat(e.path() / "stat");
      std::string line;
      // A process may end between the listing and the read, and many `/proc` entries are not
      // processes; both are passed over.
      if (!std::getline(stat, line)) continue;
      // The command name stands in parentheses and may itself hold spaces or a `)`, so the fields
      // are counted from the last one: the state, then the parent's id.
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state == 'Z') ++n;
    }
    return n;
  }

  fs::path dir, record;
  std::string old_path;
};

TEST_F(RecordingXdgOpen, UrlReachesTheOpenerAsOneArgumentWithNothingInherited) {
  // Quotes, `&`, `$(id)` and `;` would all be altered or run if a shell took part.
  const std::string url = "https://example.test/a?q=\"x\"&c=$(id);rm";
  // A lock file of ours is open meanwhile: it must not reach the browser.
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  const std::u16string name = qv::win::to_wide("Local\\qv_browser_test");
  qv::win::HANDLE lock = qv::win::CreateMutexW(nullptr, qv::win::FALSE_, name.c_str());
  ASSERT_NE(lock, nullptr);
  qv::win::open_in_browser(url);
  // The lock is closed only once the record exists, so it was open the whole time the child listed
  // its descriptors.
  const std::string got = wait_for_record();
  qv::win::CloseHandle(lock);
  ::unsetenv("XDG_RUNTIME_DIR");
  // Each argument ends in a NUL; after the newline come the descriptors, the three standard
  // streams and no more.
  EXPECT_EQ(got, std::string("xdg-open") + '\0' + url + '\0' + "\n0 1 2 ");
  // The child may be reaped a little after the call returns, so this allows up to 10 seconds.
  for (int i = 0; i < 1000 && zombie_children() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(zombie_children(), 0);
}

TEST_F(RecordingXdgOpen, AnythingButAnAbsoluteHttpsLinkIsRefusedBeforeAnySpawn) {
  for (const char* bad : {"http://example.test/", "file:///etc/passwd", "ms-settings:regionlanguage", "",
                          " https://x", "https://", "https:///path", "https://a b.test/", "https://x.test/\n",
                          "https://x.test/\xC2\xA0", "javascript:alert(1)", "https://user@/"}) {
    EXPECT_THROW(qv::win::open_in_browser(bad), std::invalid_argument) << bad;
  }
  EXPECT_TRUE(qv::win::is_openable_url("HTTPS://Example.test:8443/p#f"));
  // Gives an opener started by mistake time to leave its record.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(RecordingXdgOpen, AnOpenerThatFailsIsReportedAndItsComplaintsStayOutOfOurStreams) {
  ::setenv("QV_TEST_XDG_EXIT", "3", 1);
  const fs::path caught = dir / "stderr";
  const int saved = ::dup(2);
  const int file = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(file, 2);
  // Kept in a flag so that descriptor 2 is restored before anything is asserted.
  bool failed = false;
  try {
    qv::win::open_in_browser("https://example.test/");
  } catch (const qv::win::BrowserOpenError&) {
    failed = true;
  }
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  ::unsetenv("QV_TEST_XDG_EXIT");
  EXPECT_TRUE(failed) << "exit status 3 means the link was not opened";
  EXPECT_EQ(fs::file_size(caught), 0u);
}

TEST(Browser, MissingOpenerIsReported) {
  const std::string old = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_THROW(qv::win::open_in_browser("https://example.test/"), qv::win::BrowserOpenError);
  ::setenv("PATH", old.c_str(), 1);
}

// The number is how long to wait for a verdict: 5 seconds is ample for the short commands, while
// 0.1 runs out during `sleep 2`.
TEST(DetachedChild, AnswersTheExitStatusOrNothingWhileTheChildStillRuns) {
  EXPECT_EQ(qv::win::detail::spawn_detached({"true"}, 5.0), 0);
  EXPECT_EQ(qv::win::detail::spawn_detached({"sh", "-c", "exit 4"}, 5.0), 4);
  // one still running (a browser xdg-open started in the foreground) has no verdict yet
  EXPECT_EQ(qv::win::detail::spawn_detached({"sleep", "2"}, 0.1), std::nullopt);
}

}  // namespace
