/*
 * Builds a small program folder with download marks on some files, runs the unblocking over it and
 * checks which marks are gone and how many files were counted. On this platform the marks are
 * extended attributes, so the tests set and read them directly, while a fake zone facility records
 * the calls or makes a deletion fail. The packaged-program test feeds candidate folders through a
 * fake package. The last test covers the administrator check, which needs root and a child process
 * that gives root up.
 */
#include "main_shell/download_mark.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/program_package.h"
#include "platform/shell32.h"
#include "platform/zone_identifier.h"
#include "support/fake_program_package.h"
#include "support/fake_zone_identifier.h"

namespace {

namespace fs = std::filesystem;
using qv::main_shell::unblock_windows_zone_identifiers;

const char* kOrigin = "user.xdg.origin.url";
const char* kReferrer = "user.xdg.referrer.url";

// With a null buffer and size 0 the call returns the value's length, or -1 when the attribute is
// not there. The l form looks at a link itself and not at its target.
bool has(const fs::path& p, const char* attr) { return ::lgetxattr(p.c_str(), attr, nullptr, 0) >= 0; }

void mark(const fs::path& p, const char* attr) {
  const std::string v = "https://example.test/qv.zip";
  ASSERT_EQ(::lsetxattr(p.c_str(), attr, v.data(), v.size(), 0), 0) << p;
}

// Makes the parent folders as needed and returns the path, so that a call can be nested inside
// mark.
fs::path touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
  return p;
}

// A program folder as an unpacked download leaves it, plus links that lead out of it.
class MarkedTree : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it has to be writable and not a string
    // literal.
    char t[] = "/tmp/qv-motw.XXXXXX";
    base = ::mkdtemp(t);
    root = base / "app";
    outside = base / "outside";
    mark(touch(root / "LIB.DLL"), kOrigin);
    const fs::path config = touch(root / "cfg" / "app.exe.config");
    mark(config, kOrigin);
    mark(config, kReferrer);
    ASSERT_EQ(::lsetxattr(config.c_str(), "user.keep", "1", 1, 0), 0);
    mark(touch(root / "cfg" / "deep" / "libqv.so"), kReferrer);
    mark(touch(root / "lib.dll.bak"), kOrigin);
    touch(root / "plain.exe");
    mark(touch(outside / "far.dll"), kOrigin);
    // Two ways out of the tree: a linked folder and a linked file with a matching name. Following
    // either would clear the mark on far.dll, which is outside.
    fs::create_directory_symlink(outside, root / "linked");
    fs::create_symlink(outside / "far.dll", root / "near.dll");
  }
  void TearDown() override { fs::remove_all(base); }

  fs::path base, root, outside;
};

TEST_F(MarkedTree, ClearsOwnMatchingFilesOnlyAndKeepsOtherAttributes) {
  // The three are LIB.DLL, app.exe.config and libqv.so. The config file carries two marks but
  // counts once, and the capitals of LIB.DLL do not matter. lib.dll.bak has the wrong ending, and
  // plain.exe matches but has no mark to clear. The second run at the end finds nothing left and
  // gives 0.
  EXPECT_EQ(unblock_windows_zone_identifiers(root.string()), 3);
  EXPECT_FALSE(has(root / "LIB.DLL", kOrigin));
  EXPECT_FALSE(has(root / "cfg" / "app.exe.config", kOrigin));
  EXPECT_FALSE(has(root / "cfg" / "app.exe.config", kReferrer));
  EXPECT_TRUE(has(root / "cfg" / "app.exe.config", "user.keep"));
  EXPECT_FALSE(has(root / "cfg" / "deep" / "libqv.so", kReferrer));
  EXPECT_TRUE(has(root / "lib.dll.bak", kOrigin));
  EXPECT_TRUE(has(outside / "far.dll", kOrigin));
  EXPECT_TRUE(fs::is_symlink(root / "near.dll"));
  EXPECT_EQ(unblock_windows_zone_identifiers(root.string()), 0);
}

TEST_F(MarkedTree, AFileThatCannotBeClearedIsNotCounted) {
  qv::test::FailingZoneIdentifier zone;
  // The facility is addressed by the file's path with the stream name added, so the failing entry
  // must be spelt the same way.
  const std::string locked = (root / "LIB.DLL").string() + ":Zone.Identifier";
  zone.fail_delete_of.insert(locked);
  qv::win::ScopedZoneIdentifierOverride use(zone);
  // One of the three marked files refuses, which leaves 2; the walk goes on past it and still
  // clears libqv.so.
  EXPECT_EQ(unblock_windows_zone_identifiers(root.string()), 2);
  EXPECT_TRUE(has(root / "LIB.DLL", kOrigin));
  EXPECT_FALSE(has(root / "cfg" / "deep" / "libqv.so", kReferrer));
}

TEST_F(MarkedTree, NoFolderMeansNothing) {
  EXPECT_EQ(unblock_windows_zone_identifiers(""), 0);
  EXPECT_EQ(unblock_windows_zone_identifiers((base / "missing").string()), 0);
  // A path to a file is not a folder to walk, so even a marked, matching file stays as it is.
  EXPECT_EQ(unblock_windows_zone_identifiers((root / "LIB.DLL").string()), 0);
  EXPECT_TRUE(has(root / "LIB.DLL", kOrigin));
}

TEST_F(MarkedTree, PackagedProgramWalksEachCandidateFolderOnce) {
  qv::test::FailingZoneIdentifier zone;
  qv::win::ScopedZoneIdentifierOverride use_zone(zone);
  qv::test::FakeProgramPackage package;
  qv::win::ScopedProgramPackageOverride use_package(package);

  package.packaged = false;
  package.executable = root.string();
  // The folder is full of marks, but an unpackaged program returns before the facility is asked
  // about a single file.
  EXPECT_EQ(qv::main_shell::_unblock_windows_motw_for_frozen_bundle(), 0);
  EXPECT_TRUE(zone.calls().empty());

  package.packaged = true;
  package.unpack = (root / "cfg" / "..").string() + "/";  // the same folder, spelt otherwise
  EXPECT_EQ(qv::main_shell::_unblock_windows_motw_for_frozen_bundle(), 3);
  // The five are the three marked files, plain.exe and the link near.dll. Walking the folder a
  // second time under its other spelling would add five more lookups and make 13 calls.
  EXPECT_EQ(zone.calls().size(), 5u + 3u);  // five matching names looked at, three deleted

  mark(root / "LIB.DLL", kOrigin);
  package.unpack = "";
  // Only LIB.DLL was marked again, hence 1; the empty unpack folder adds nothing.
  EXPECT_EQ(qv::main_shell::_unblock_windows_motw_for_frozen_bundle(), 1);
}

// Stands in for a shell32 whose calls all throw, to show what the check makes of an exception.
class ThrowingShell32 : public qv::win::Shell32 {
 public:
  qv::win::BOOL IsUserAnAdmin() override { throw std::runtime_error("shell32 unavailable"); }
  qv::win::HINSTANCE ShellExecuteW(qv::win::HWND, qv::win::LPCWSTR, qv::win::LPCWSTR, qv::win::LPCWSTR,
                                   qv::win::LPCWSTR, qv::win::INT) override {
    throw std::runtime_error("shell32 unavailable");
  }
};

TEST(ElevationCheck, RootIsAdminOtherUsersAndFailuresAreNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (run the tests as root)";
  EXPECT_TRUE(qv::main_shell::_is_windows_admin());
  EXPECT_TRUE(qv::main_shell::_is_process_admin());
  // Giving up root cannot be undone, so it happens in a child and the test process keeps its
  // rights.
  const pid_t child = ::fork();
  if (child == 0) {
    // The child reports through its exit code: 2 if it could not change user, 1 if either check
    // still says admin, 0 as expected. _exit skips the exit handlers and buffers inherited from
    // the test process.
    if (::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    ::_exit(qv::main_shell::_is_windows_admin() || qv::main_shell::_is_process_admin() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  ThrowingShell32 broken;
  qv::win::ScopedShell32Override use(broken);
  // The process is still root here, so false can only come from the exception being caught and
  // taken as a no.
  EXPECT_FALSE(qv::main_shell::_is_windows_admin());
}

}  // namespace
