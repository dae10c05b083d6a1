#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "common/clock.h"
#include "common/utf8.h"
#include "main_shell/bridge.h"
#include "support/fake_bridge_ports.h"

namespace fs = std::filesystem;
using qv::test::BridgeTestHome;
using qv::test::read_file_bytes;
using qv::test::write_file_bytes;

namespace {

std::string log_path(BridgeTestHome& home) { return home.data_dir() + "/app_runtime.log"; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(BridgeRuntimeLog, KeepsTheLatest200LinesInMemoryRedacted) {
  BridgeTestHome home;
  auto b = home.make();
  for (int i = 1; i <= 201; ++i) b->_log_event("line " + std::to_string(i));
  const auto events = b->_recent_events_copy();
  ASSERT_EQ(events.size(), 200u);
  EXPECT_NE(events.front().find("] line 2"), std::string::npos);
  EXPECT_NE(events.back().find("] line 201"), std::string::npos);

  b->_log_event("");
  EXPECT_EQ(b->_recent_events_copy().back().substr(9), "] ");
  b->_log_event("Authorization: Bearer abcdefghijklmnopqrstuvwxyz0123456789");
  const std::string last = b->_recent_events_copy().back();
  EXPECT_EQ(last.find("abcdefghijklmnop"), std::string::npos);
  EXPECT_EQ(read_file_bytes(log_path(home)).find("abcdefghijklmnop"), std::string::npos);
}

TEST(BridgeRuntimeLog, TrimsPastTheLimitToTheLastCharactersThenAppends) {
  // A file of exactly the limit is appended to; one byte more is first cut to its last 65536
  // code points (Turkish letters take two bytes; CR LF reads as one line break).
  const std::string block = "ışğ satır\r\n";
  for (size_t size : {size_t{262144}, size_t{262145}}) {
    SCOPED_TRACE(size);
    BridgeTestHome home;
    std::string content;
    while (content.size() + block.size() < size) content += block;
    content += std::string(size - content.size() - 1, 'x') + "\n";
    ASSERT_EQ(content.size(), size);
    write_file_bytes(log_path(home), content);
    auto b = home.make();
    b->_log_event("yeni satır");
    const std::string after = read_file_bytes(log_path(home));
    const std::string appended = lines_of(after).back();
    EXPECT_NE(appended.find("] yeni satır"), std::string::npos);
    const std::string before_append = after.substr(0, after.size() - appended.size() - 1);
    if (size == 262144) {
      EXPECT_TRUE(before_append == content);
    } else {
      std::string lf;
      for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
        lf += content[i];
      }
      EXPECT_TRUE(before_append == qv::utf8_take_last(lf, 65536));
      EXPECT_EQ(qv::utf8_length(before_append), 65536u);
      EXPECT_GT(before_append.size(), 65536u);
    }
  }
}

TEST(BridgeRuntimeLog, AFolderInTheFilesPlaceCostsOnlyTheFileLine) {
  BridgeTestHome home;
  const std::string qa = home.root() + "/qa/trail.jsonl";
  setenv("QV_QA_LOG_FILE", qa.c_str(), 1);
  auto b = home.make();
  fs::create_directories(log_path(home));
  EXPECT_NO_THROW(b->_log_event("kept in memory"));
  unsetenv("QV_QA_LOG_FILE");
  EXPECT_TRUE(fs::is_directory(log_path(home)));
  ASSERT_EQ(b->_recent_events_copy().size(), 1u);
  const std::string trail = read_file_bytes(qa);
  EXPECT_NE(trail.find("\"event\": \"app_log\", \"data\": {\"msg\": \"kept in memory\"}"), std::string::npos);
}

TEST(BridgeRuntimeLog, ConcurrentWritersLoseNoLineAcrossTrims) {
  BridgeTestHome home;
  auto b = home.make();
  write_file_bytes(log_path(home), std::string(262000, 'p') + "\n");
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  const std::string pad(200, '.');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) b->_log_event("T" + std::to_string(t) + " N" + std::to_string(i) + " " + pad);
    });
  }
  for (auto& th : threads) th.join();
  // After each thread's first whole line in the file, its numbers run on without a gap.
  std::map<int, int> last_seen;
  for (const std::string& line : lines_of(read_file_bytes(log_path(home)))) {
    const size_t at = line.find("] T");
    if (at == std::string::npos || line.size() < 29 || line[4] != '-') continue;  // the cut first line
    const int t = std::atoi(line.c_str() + at + 3);
    const int n = std::atoi(line.c_str() + line.find(" N", at) + 2);
    if (last_seen.count(t)) {
      EXPECT_EQ(n, last_seen[t] + 1) << "thread " << t;
    }
    last_seen[t] = n;
  }
  EXPECT_GE(last_seen.size(), 1u);
}

TEST(BridgeRuntimeLog, MemoryStampIsUtcAndFileStampLocal) {
  BridgeTestHome home;
  auto b = home.make();
  qv::FakeClock clock(1000.0, 1714558530.0);  // 2024-05-01 10:15:30 UTC
  qv::ScopedClockOverride use(clock);
  // Run in a child: the time zone is process state.
  EXPECT_EXIT(
      {
        setenv("TZ", "UTC-3", 1);
        tzset();
        b->_log_event("zaman");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file_bytes(log_path(home)), "2024-05-01 13:15:30 [10:15:30] zaman\n");
}

}  // namespace
