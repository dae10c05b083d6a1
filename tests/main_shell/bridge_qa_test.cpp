/*
 * Checks the event trail the bridge writes when QV_QA_LOG_FILE names a file: one JSON line per
 * event in the target and one readable line in a twin file beside it. A test sets the variable
 * before home.make(), emits events through _emit_qa_telemetry, then reads both files back from
 * disk. The variable belongs to the whole process, so it is removed again before the next bridge
 * is built. The cases cover file naming, exact line text, the length cut, dropped and masked data,
 * and writes from several threads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

#include "common/clock.h"
#include "main_shell/bridge.h"
#include "support/fake_bridge_ports.h"

namespace fs = std::filesystem;
using qv::json;
using qv::test::BridgeTestHome;
using qv::test::read_file_bytes;

namespace {

// Sets QV_QA_LOG_FILE for one test; made before the test starts any thread.
class QaTarget {
 public:
  // The last argument overwrites a value inherited from the shell, so the test never writes to a
  // developer's own trail.
  explicit QaTarget(const std::string& value) { setenv("QV_QA_LOG_FILE", value.c_str(), 1); }
  ~QaTarget() { unsetenv("QV_QA_LOG_FILE"); }
};

// The newline ends a line rather than separating two, so "a\nb\n" gives {"a", "b"} with no empty
// entry after it. Empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(BridgeQaTrail, TwinNameFollowsTheTargetAndMissingFoldersAreMade) {
  struct Case {
    const char* target;
    const char* twin;
  };
  // A .jsonl ending, in upper case too, is replaced by .log. Another ending, or none, stays and
  // gets .log added, so the twin can't take the target's own name.
  for (const Case& c : {Case{"deep/er/qa.JSONL", "deep/er/qa.log"}, Case{"qa.txt", "qa.txt.log"},
                        Case{"events", "events.log"}}) {
    SCOPED_TRACE(c.target);
    BridgeTestHome home;
    // The blanks around the path must be trimmed by the bridge: the files are looked up below
    // under the bare path.
    QaTarget target("  " + home.root() + "/" + c.target + " ");
    auto b = home.make();
    b->_emit_qa_telemetry("ping", json{{"n", 1}});
    EXPECT_EQ(lines_of(read_file_bytes(home.root() + "/" + c.target)).size(), 1u);
    EXPECT_EQ(lines_of(read_file_bytes(home.root() + "/" + c.twin)).size(), 1u);
  }
}

TEST(BridgeQaTrail, UnsetOrBlankWritesNothing) {
  // The cast is needed because the list's element type is deduced: a bare nullptr would have its
  // own type and clash with the string literals.
  for (const char* value : {static_cast<const char*>(nullptr), "", "   "}) {
    BridgeTestHome home;
    if (value) setenv("QV_QA_LOG_FILE", value, 1);
    auto b = home.make();
    b->_emit_qa_telemetry("ping", json{{"n", 1}});
    b->_log_event("line");
    // Runs for the null case too, since removing a variable that is not set does nothing.
    unsetenv("QV_QA_LOG_FILE");
    for (const auto& e : fs::recursive_directory_iterator(home.root())) {
      const std::string name = e.path().filename().string();
      // Lists what a bridge may leave behind without a trail. A file created from the blank value
      // would show up here under another name.
      EXPECT_TRUE(name == "data" || name == "device_identity.json" || name == "app_runtime.log") << name;
    }
  }
}

TEST(BridgeQaTrail, EventLineAndReadableLineHaveTheirExactForm) {
  BridgeTestHome home;
  QaTarget target(home.root() + "/qa.jsonl");
  qv::FakeClock clock(1000.0, 1714558530.0);  // whole second: no fraction
  qv::ScopedClockOverride use(clock);
  // With UTC, ts_local shows the same time of day as ts_iso. Otherwise the expected text would
  // depend on the machine's zone; tzset() makes the C library read the new TZ.
  setenv("TZ", "UTC", 1);
  tzset();
  auto b = home.make();
  // Two fallbacks in one call: an empty name becomes "event", and data that is not an object
  // becomes {}.
  b->_emit_qa_telemetry("", json::array({1, 2}));
  clock.advance(0.123456);
  b->_emit_qa_telemetry("tts_enqueued", json{{"text", "ışık"}, {"n", 2.5}});
  const auto events = lines_of(read_file_bytes(home.root() + "/qa.jsonl"));
  const auto readable = lines_of(read_file_bytes(home.root() + "/qa.log"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0],
            R"({"ts_iso": "2024-05-01T10:15:30+00:00", "ts_local": "10:15:30", "ts_epoch": 1714558530.0, )"
            R"("source": "parlivo_app", "event": "event", "data": {}})");
  // The same fraction appears at two precisions: six digits in ts_iso, but three in ts_epoch,
  // where .123456 becomes .123.
  EXPECT_EQ(events[1],
            R"({"ts_iso": "2024-05-01T10:15:30.123456+00:00", "ts_local": "10:15:30", "ts_epoch": 1714558530.123, )"
            R"("source": "parlivo_app", "event": "tts_enqueued", "data": {"text": "ışık", "n": 2.5}})");
  // Empty data leaves out the " | " part altogether instead of printing {}.
  EXPECT_EQ(readable, (std::vector<std::string>{"[10:15:30] [parlivo_app] event",
                                                R"([10:15:30] [parlivo_app] tts_enqueued | {"text": "ışık", "n": 2.5})"}));
  unsetenv("TZ");
  tzset();
}

TEST(BridgeQaTrail, CompactDataIsCutPast400Characters) {
  BridgeTestHome home;
  QaTarget target(home.root() + "/qa.jsonl");
  auto b = home.make();
  // {"k": "…"} is 9 characters around the text; ş counts as one.
  b->_emit_qa_telemetry("whole", json{{"k", std::string(390, 'a') + "ş"}});
  // One letter more than above: 391 + 1 + 9 = 401, past the limit, while the first event has
  // exactly 400.
  b->_emit_qa_telemetry("cut", json{{"k", std::string(391, 'a') + "ş"}});
  const auto readable = lines_of(read_file_bytes(home.root() + "/qa.log"));
  ASSERT_EQ(readable.size(), 2u);
  const std::string whole = readable[0].substr(readable[0].find(" | ") + 3);
  const std::string cut = readable[1].substr(readable[1].find(" | ") + 3);
  EXPECT_EQ(whole, "{\"k\": \"" + std::string(390, 'a') + "ş\"}");
  // The cut text is 400 characters with its dots: 7 for the opening {"k": ", 390 letters and 3
  // dots.
  EXPECT_EQ(cut, "{\"k\": \"" + std::string(390, 'a') + "...");
}

TEST(BridgeQaTrail, UnencodableEventIsDroppedAndSecretsAreMaskedAtAnyDepth) {
  BridgeTestHome home;
  QaTarget target(home.root() + "/qa.jsonl");
  auto b = home.make();
  // NaN has no form in JSON. The event must be given up before either file is created, so that the
  // two never differ by a line.
  b->_emit_qa_telemetry("bad", json{{"x", std::numeric_limits<double>::quiet_NaN()}});
  EXPECT_FALSE(fs::exists(home.root() + "/qa.jsonl"));
  EXPECT_FALSE(fs::exists(home.root() + "/qa.log"));

  const std::string secret = "Bearer abcdefghijklmnopqrstuvwxyz0123456789";
  // The secret sits once inside a longer string in a nested object and once in an array within an
  // array. The values 7, 3 and "plain" around it have to survive the masking.
  b->_emit_qa_telemetry("stt_meta", json{{"fg", {{"title", "Authorization: " + secret}, {"pid", 7}}},
                                         {"nested", json::array({json::array({secret}), 3, "plain"})}});
  const std::string trail = read_file_bytes(home.root() + "/qa.jsonl") + read_file_bytes(home.root() + "/qa.log");
  // Searches for just the first 16 letters of the token, so a mask that hides only its tail fails
  // as well.
  EXPECT_EQ(trail.find("abcdefghijklmnop"), std::string::npos);
  EXPECT_NE(trail.find("[REDACTED]"), std::string::npos);
  EXPECT_NE(trail.find("\"pid\": 7"), std::string::npos);
  EXPECT_NE(trail.find("\"plain\""), std::string::npos);
}

TEST(BridgeQaTrail, ConcurrentEventsKeepTheSameOrderInBothFiles) {
  BridgeTestHome home;
  QaTarget target(home.root() + "/qa.jsonl");
  auto b = home.make();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Ids are unique because i stays below 1000: event 5 of thread 3 is 3005.
      for (int i = 0; i < 200; ++i) b->_emit_qa_telemetry("e", json{{"id", t * 1000 + i}});
    });
  }
  for (auto& th : threads) th.join();
  const auto events = lines_of(read_file_bytes(home.root() + "/qa.jsonl"));
  const auto readable = lines_of(read_file_bytes(home.root() + "/qa.log"));
  // 8 threads with 200 events each. The counts are asserted first because the loop below uses one
  // index for both files.
  ASSERT_EQ(events.size(), 1600u);
  ASSERT_EQ(readable.size(), 1600u);
  // Which thread goes first is left open. The JSON file gives the order, and the readable line at
  // the same place must carry the same id, which fails if another thread gets between the two
  // writes of one event.
  for (size_t i = 0; i < events.size(); ++i) {
    const int id = json::parse(events[i])["data"]["id"].get<int>();
    EXPECT_EQ(readable[i].substr(readable[i].find(" | ") + 3), "{\"id\": " + std::to_string(id) + "}") << i;
  }
}

}  // namespace
