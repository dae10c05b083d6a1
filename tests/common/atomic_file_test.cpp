#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "qv-atomic.XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(AtomicFile, WritesBytesWithModeAndLeavesNoTemporary) {
  const fs::path target = dir / "client_config.json";
  qv::atomic_write_file(target.string(), std::string("{\r\n  \"a\": 1\0x", 14));
  EXPECT_EQ(slurp(target), std::string("{\r\n  \"a\": 1\0x", 14));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A stale temporary with loose permissions is replaced, not trusted.
  { std::ofstream(dir / "id.json.part") << "stale"; }
  fs::permissions(dir / "id.json.part", fs::perms::all);
  qv::atomic_write_file((dir / "id.json").string(), "new", {.temp_suffix = ".part", .mode = 0640});
  ASSERT_EQ(::stat((dir / "id.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(slurp(dir / "id.json"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(AtomicFile, FailedRenameLeavesTargetAndNoTemporary) {
  const fs::path target = dir / "busy";
  fs::create_directory(target);
  { std::ofstream(target / "keep") << "old"; }
  try {
    qv::atomic_write_file(target.string(), "new");
    FAIL() << "a rename over a non-empty folder succeeded";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("rename"), std::string::npos) << e.what();
  }
  EXPECT_EQ(slurp(target / "keep"), "old");
  EXPECT_FALSE(fs::exists(dir / "busy.tmp"));
}

TEST_F(AtomicFile, PlantedSymlinkAtTheTemporaryIsNotFollowed) {
  const fs::path victim = dir / "victim";
  { std::ofstream(victim) << "precious"; }
  fs::create_symlink(victim, dir / "t.json.tmp");
  EXPECT_THROW(qv::atomic_write_file((dir / "t.json").string(), "evil"), std::system_error);
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_FALSE(fs::exists(dir / "t.json"));
  EXPECT_THROW(qv::atomic_write_file((dir / "missing" / "t.json").string(), "x"), std::system_error);
  EXPECT_THROW(qv::atomic_write_file("", "x"), std::invalid_argument);
}

TEST_F(AtomicFile, ConcurrentReaderSeesOnlyWholeContents) {
  const fs::path target = dir / "state.json";
  const std::string a(200000, 'a'), b(100000, 'b');
  qv::atomic_write_file(target.string(), a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string got = slurp(target);
      if (got != a && got != b) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 100; ++i) qv::atomic_write_file(target.string(), i % 2 ? a : b);
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
