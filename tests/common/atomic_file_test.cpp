/*
 * Exercises atomic_write_file, atomic_create_file and remove_stale_temporaries on real files. The
 * fixture gives each test a fresh folder of its own and deletes it afterwards, so a test can
 * compare the folder's whole listing with the names it expects, and a leftover temporary shows up
 * as an extra entry. Content is checked by reading files back whole. The concurrent tests run
 * writers or creators on threads, count bad reads and exceptions in atomics where a reader or
 * writer can meet them, and assert on the totals only after joining.
 */
#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A set, because directory iteration has no fixed order; comparing it with an exact set catches
// missing names as well as extra ones.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A file that can't be opened reads as "", the same as an empty one, so callers that race with a
// file's creation must allow for that.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Memory-backed when the machine has it: the races below need many rounds, not disk syncs.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                              : fs::temp_directory_path();
    // mkdtemp replaces the X's inside this buffer, so dir is taken from it only after the call.
    std::string t = (base / "qv-atomic.XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(AtomicFile, WritesBytesWithModeAndLeavesNoTemporary) {
  const fs::path target = dir / "client_config.json";
  // The explicit length keeps the embedded NUL: 13 characters are written out and the literal's
  // own terminator makes 14. The \r\n would show any newline translation.
  qv::atomic_write_file(target.string(), std::string("{\r\n  \"a\": 1\0x", 14));
  EXPECT_EQ(slurp(target), std::string("{\r\n  \"a\": 1\0x", 14));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  qv::atomic_write_file((dir / "id.json").string(), "new", {.mode = 0640});
  ASSERT_EQ(::stat((dir / "id.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(slurp(dir / "id.json"), "new");
  EXPECT_EQ(entries(dir), (std::set<std::string>{"client_config.json", "id.json"}));
}

TEST_F(AtomicFile, FailedRenameLeavesTargetAndNoTemporary) {
  const fs::path target = dir / "busy";
  // A file can't be renamed over a folder, so the write gets as far as its last step before
  // failing, when a temporary already exists to be cleaned up.
  fs::create_directory(target);
  { std::ofstream(target / "keep") << "old"; }
  try {
    qv::atomic_write_file(target.string(), "new");
    FAIL() << "a rename over a non-empty folder succeeded";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("rename"), std::string::npos) << e.what();
  }
  EXPECT_EQ(slurp(target / "keep"), "old");
  EXPECT_EQ(entries(dir), std::set<std::string>{"busy"});
}

TEST_F(AtomicFile, ALinkPlantedAtAFixedTemporaryNameIsNeverWrittenThrough) {
  const fs::path victim = dir / "victim";
  { std::ofstream(victim) << "precious"; }
  fs::create_symlink(victim, dir / "t.json.tmp");
  qv::atomic_write_file((dir / "t.json").string(), "new");
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(slurp(dir / "t.json"), "new");
  EXPECT_THROW(qv::atomic_write_file((dir / "missing" / "t.json").string(), "x"), std::system_error);
  EXPECT_THROW(qv::atomic_write_file("", "x"), std::invalid_argument);
}

// Two writers of one path: each write has its own temporary, so every read and the end result
// are one writer's whole version and neither writer fails.
TEST_F(AtomicFile, TwoWritersOfOnePathAlwaysLeaveOneWholeVersion) {
  const fs::path target = dir / "client_config.json";
  // The versions differ in length as well as letter, so a mixed, cut-short or overlong read equals
  // neither.
  const std::string versions[2] = {std::string(3000, 'a'), std::string(1000, 'b')};
  std::atomic<int> failures{0}, torn{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      const std::string got = slurp(target);
      // An empty read is let through because the target doesn't exist until the first write lands.
      if (!got.empty() && got != versions[0] && got != versions[1]) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 1000; ++round) {
        try {
          qv::atomic_write_file(target.string(), versions[w]);
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  const std::string end = slurp(target);
  EXPECT_TRUE(end == versions[0] || end == versions[1]);
  EXPECT_EQ(entries(dir), std::set<std::string>{"client_config.json"});
}

TEST_F(AtomicFile, CreatedFilesNeverShareANameOrReplaceOne) {
  { std::ofstream(dir / "b.json") << "older"; }
  // Gives b.json for 0, b_2.json for 1, b_3.json for 2. With b.json already taken, both threads
  // compete for the same names from b_2.json on.
  auto name_for = [&](int n) { return (dir / (n == 0 ? "b.json" : "b_" + std::to_string(n + 1) + ".json")).string(); };
  std::vector<std::string> made[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 30; ++round) made[t].push_back(qv::atomic_create_file(name_for, std::to_string(t) + "-" + std::to_string(round)));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> paths;
  for (int t = 0; t < 2; ++t) {
    for (size_t round = 0; round < made[t].size(); ++round) {
      paths.insert(made[t][round]);
      EXPECT_EQ(slurp(made[t][round]), std::to_string(t) + "-" + std::to_string(round));
    }
  }
  // Two threads of 30 rounds give 60 distinct paths; the older b.json makes the 61 entries below.
  EXPECT_EQ(paths.size(), 60u);
  EXPECT_EQ(paths.count((dir / "b.json").string()), 0u);
  EXPECT_EQ(slurp(dir / "b.json"), "older");
  EXPECT_EQ(entries(dir).size(), 61u) << "no temporary left";
  // Candidate 0 is taken, so candidate 1 is asked for, and its different folder is refused.
  EXPECT_THROW(qv::atomic_create_file([&](int n) { return n == 0 ? name_for(0) : "/elsewhere/b.json"; }, "x"),
               std::invalid_argument);
}

// Killed writers' temporaries: removed when theirs is gone or they are a minute old, and only
// the user's own regular files of exactly that name's form.
TEST_F(AtomicFile, StaleTemporariesOfTheTargetAreRemovedAndNothingElse) {
  // The child exits at once and is reaped, which leaves a process id that no longer names a
  // process; unreaped, it would still count as existing. _exit keeps the child from running the
  // test program's exit handlers.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), mine = std::to_string(::getpid());
  const std::string hex = "0123456789ab";
  auto file = [](const fs::path& p) { std::ofstream(p) << "{}"; };
  auto old_file = [&](const fs::path& p) {
    file(p);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  // Process 1 is always running, so its first entry can go only by age. The other.json entry has a
  // dead writer and is old, so only its target's name spares it.
  const std::vector<Case> cases = {
      {"s.json." + dead + "." + hex + ".tmp", file, true},
      {"s.json.1." + hex + ".tmp", old_file, true},
      {"s.json." + mine + "." + hex + ".tmp", file, false},  // a write at work in this process
      {"s.json.1." + hex + ".tmp2", old_file, false},
      {"s.json.tmp", old_file, false},
      {"other.json." + dead + "." + hex + ".tmp", old_file, false},
      {"s.json.2." + hex + ".tmp", [&](const fs::path& p) { fs::create_symlink(dir / "s.json", p); }, false},
      {"s.json.3." + hex + ".tmp", [](const fs::path& p) { fs::create_directory(p); }, false},
  };
  file(dir / "s.json");
  for (const auto& c : cases) c.make(dir / c.name);
  qv::remove_stale_temporaries((dir / "s.json").string());
  // symlink_status looks at the entry itself rather than at what a link points to.
  for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(dir / "s.json"));
  qv::remove_stale_temporaries((dir / "missing" / "s.json").string());  // no folder: nothing to do
}

TEST_F(AtomicFile, ConcurrentReaderSeesOnlyWholeContents) {
  const fs::path target = dir / "state.json";
  const std::string a(200000, 'a'), b(100000, 'b');
  // Written before the reader starts, so here an empty read counts as torn too.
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
  // Round 0 writes b over the initial a, and from then on every write changes both content and
  // length.
  for (int i = 0; i < 100; ++i) qv::atomic_write_file(target.string(), i % 2 ? a : b);
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // Without this, a reader that never ran would pass with zero torn reads.
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
