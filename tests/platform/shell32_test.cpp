/*
 * Checks ShellExecuteW by letting it start this same test program under another name. SetUp names
 * a record file in the environment, which the started copy inherits; a static initializer there
 * writes the arguments and exits. The variable is set only after the parent's own initializers
 * have run, so the parent goes on to its tests.
 */
#include "platform/shell32.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Started as "gnome-control-center" (a link to this test program on PATH), the program records
// its argument vector instead of running the tests.
[[maybe_unused]] const bool g_recorder = [] {
  const char* out = std::getenv("QV_TEST_SHELL_RECORD");
  if (!out) return false;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::ofstream(std::string(out) + ".tmp") << args;
  // The rename makes the finished file appear in one step, so a waiting test cannot read half a
  // record.
  fs::rename(std::string(out) + ".tmp", out);
  std::_Exit(0);
}();

std::u16string w(const char* s) { return qv::win::to_wide(s); }

class ShellOpen : public testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/qv-shell32.XXXXXX";
    dir = ::mkdtemp(t);
    record = dir / "record";
    old_path = std::getenv("PATH");
    ::setenv("QV_TEST_SHELL_RECORD", record.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("QV_TEST_SHELL_RECORD");
    fs::remove_all(dir);
  }
  void put_tool_on_path() {
    // The link is resolved here because /proc/self/exe as a target would mean whichever process
    // opens it.
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), dir / "gnome-control-center");
    ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  qv::win::HINSTANCE open(const char* file, const char16_t* operation = u"open") {
    const std::u16string f = w(file);
    return qv::win::ShellExecuteW(0, operation, f.c_str(), nullptr, nullptr, qv::win::SW_SHOWNORMAL);
  }
  std::string wait_for_record() {
    // Waits up to 5 seconds; after that the result is an empty string and the comparison fails.
    for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir, record;
  std::string old_path;
};

TEST_F(ShellOpen, TheLanguagePageStartsTheRegionPanel) {
  put_tool_on_path();
  // ShellExecuteW reports success with a value above 32.
  EXPECT_GT(open("ms-settings:regionlanguage"), 32);
  EXPECT_EQ(wait_for_record(), std::string("gnome-control-center") + '\0' + "region" + '\0');
}

TEST_F(ShellOpen, OtherPagesAndAMissingToolHaveNoHandler) {
  put_tool_on_path();
  EXPECT_EQ(open("ms-settings:display"), qv::win::SE_ERR_NOASSOC);
  EXPECT_EQ(open("ms-settings:regionlanguage", u"edit"), qv::win::SE_ERR_NOASSOC);
  EXPECT_EQ(open("https://example.test/"), qv::win::SE_ERR_NOASSOC);
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(open("ms-settings:regionlanguage"), qv::win::SE_ERR_NOASSOC);
  // Gives a copy started by mistake time to write its record before the file's absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(record));
}

}  // namespace
