/*
 * Checks TelemetryStore, which holds the latest records up to a capacity and reports them in two
 * ways. recent() returns dictionaries of the newest records, oldest first, and summary() returns
 * two counters and a set of percentiles for each stage and total. Small helpers build traces and
 * pull out ids or keys for comparison. The last test runs writers against a reader to check that
 * both reports hold up while records arrive.
 */
#include "timing_stats/telemetry_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "timing_stats/percentiles.h"

namespace qv::timing_stats {
namespace {

// The two counters come first and the percentile entries after them; EmptyAndFailuresOnly relies
// on this when it starts its loop at index 2.
const std::vector<std::string> kSummaryKeys = {
    "total_recorded", "success_count", "capture_stop_encode_ms", "stt_ms", "translate_ms",
    "tts_ttfb_ms", "tts_total_ms", "decode_dsp_ms", "vbcable_start_ms", "ptt_delay_ms",
    "total_eos_to_audio_ms", "streaming_lower_bound_ms"};

std::shared_ptr<const PipelineTrace> trace(const std::string& id, PipelineTraceFields f = {}) {
  return std::make_shared<const PipelineTrace>(id, std::move(f));
}

std::vector<std::string> ids(const std::vector<json>& dicts) {
  std::vector<std::string> out;
  for (const json& d : dicts) {
    out.push_back(d["sample_id"].get<std::string>());
  }
  return out;
}

std::vector<std::string> keys_of(const json& d) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) {
    keys.push_back(k);
  }
  return keys;
}

void fill(TelemetryStore& s, const std::vector<std::string>& names) {
  for (const auto& n : names) {
    s.record(trace(n));
  }
}

TEST(TelemetryStore, Capacity) {
  EXPECT_THROW(TelemetryStore(-1), std::invalid_argument);

  // Capacity 0 is valid, unlike -1: records are accepted and dropped.
  TelemetryStore none(0);
  none.record(trace("a"));
  EXPECT_TRUE(none.recent().empty());
  EXPECT_EQ(none.summary()["total_recorded"], 0);

  TelemetryStore s;
  // 250 records into the default capacity of 200 push out the oldest 50, leaving s51 to s250.
  for (int i = 1; i <= 250; ++i) {
    s.record(trace("s" + std::to_string(i)));
  }
  EXPECT_EQ(s.summary()["total_recorded"], 200);
  const auto all = s.recent(200);
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front()["sample_id"], "s51");
  EXPECT_EQ(all.back()["sample_id"], "s250");
}

TEST(TelemetryStore, NullRecordIsRejected) {
  TelemetryStore s;
  EXPECT_THROW(s.record(nullptr), std::invalid_argument);
  EXPECT_EQ(s.summary()["total_recorded"], 0);
}

TEST(TelemetryStore, RecentSlices) {
  TelemetryStore five;
  fill(five, {"A", "B", "C", "D", "E"});
  struct Row {
    int64_t limit;
    std::vector<std::string> want;
  };
  // A positive limit keeps that many from the end, and 0 keeps everything. A negative one skips
  // that many from the front: -2 of five leaves C, D, E, and -5 or less leaves nothing. The
  // smallest int64_t is there because negating it overflows.
  const std::vector<Row> rows = {
      {3, {"C", "D", "E"}},
      {5, {"A", "B", "C", "D", "E"}},
      {9, {"A", "B", "C", "D", "E"}},
      {0, {"A", "B", "C", "D", "E"}},
      {-2, {"C", "D", "E"}},
      {-5, {}},
      {-7, {}},
      {std::numeric_limits<int64_t>::min(), {}},
      {std::numeric_limits<int64_t>::max(), {"A", "B", "C", "D", "E"}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ids(five.recent(r.limit)), r.want) << "limit " << r.limit;
  }
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) {
    ten.push_back(std::to_string(i));
  }
  TelemetryStore held_ten;
  fill(held_ten, ten);
  EXPECT_EQ(ids(held_ten.recent()), ten);
  EXPECT_TRUE(TelemetryStore().recent().empty());
}

TEST(TelemetryStore, RecentIsTheRedactedDictionary) {
  // Held as non-const so that the error can be set after construction, which leaves raw text in
  // the record for recent() to redact.
  auto t = std::make_shared<PipelineTrace>("x");
  t->error = "key=raw";  // assigned after construction: raw in the record
  TelemetryStore s;
  s.record(t);
  const auto got = s.recent();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], t->to_dict());
  EXPECT_EQ(got[0]["error"], "key=[REDACTED]");
}

TEST(TelemetryStore, EmptyAndFailuresOnly) {
  TelemetryStore failed;
  failed.record(trace("f1", {.stt_ms = 10.0, .success = false}));
  failed.record(trace("f2", {.tts_ttfb_ms = 5.0, .success = false}));
  struct Row {
    const TelemetryStore* store;
    int64_t total;
  };
  const TelemetryStore empty;
  // Failed records raise total_recorded but give no samples, so the stage times 10.0 and 5.0 must
  // not appear and both stores show a bare count of 0.
  for (const Row& r : {Row{&empty, 0}, Row{&failed, 2}}) {
    const json s = r.store->summary();
    ASSERT_EQ(keys_of(s), kSummaryKeys);
    EXPECT_EQ(s["total_recorded"], r.total);
    EXPECT_EQ(s["success_count"], 0);
    for (size_t i = 2; i < kSummaryKeys.size(); ++i) {
      EXPECT_EQ(s[kSummaryKeys[i]], json({{"count", 0}})) << kSummaryKeys[i];
    }
  }
}

// Only a and b count towards the percentiles; c failed, and its 999.0 would show in the mean of
// stt_ms. The full totals are 10 + 100 = 110 for a and 30 + 50 = 80 for b.
TEST(TelemetryStore, SummaryOverSuccessfulRecords) {
  TelemetryStore s;
  s.record(trace("a", {.stt_ms = 10.0, .tts_ttfb_ms = 20.0, .tts_total_ms = 100.0}));
  s.record(trace("b", {.stt_ms = 30.0, .tts_total_ms = 50.0}));  // synthesis without first-byte time
  s.record(trace("c", {.stt_ms = 999.0, .tts_ttfb_ms = 1.0, .success = false}));
  const json r = s.summary();
  EXPECT_EQ(r["total_recorded"], 3);
  EXPECT_EQ(r["success_count"], 2);
  EXPECT_EQ(r["stt_ms"]["count"], 2);
  EXPECT_EQ(r["stt_ms"]["mean"], 20.0);
  EXPECT_EQ(r["translate_ms"]["count"], 2);  // a stage that did not run counts as 0 ms
  EXPECT_EQ(r["translate_ms"]["max"], 0.0);
  EXPECT_EQ(r["tts_total_ms"]["count"], 2);
  EXPECT_EQ(r["total_eos_to_audio_ms"]["count"], 2);
  EXPECT_EQ(r["total_eos_to_audio_ms"]["min"], 80.0);
  EXPECT_EQ(r["total_eos_to_audio_ms"]["max"], 110.0);
  // b has no first-byte time, so it is left out of this entry and of the streaming bound instead
  // of counting as 0. That leaves a alone, with 20 and 10 + 20 = 30.
  EXPECT_EQ(r["tts_ttfb_ms"], compute_percentiles(std::vector<std::optional<double>>{20.0}));
  EXPECT_EQ(r["streaming_lower_bound_ms"]["count"], 1);
  EXPECT_EQ(r["streaming_lower_bound_ms"]["p50"], 30.0);
}

// Run under ThreadSanitizer (QV_SANITIZE=thread) this is the check that matters.
TEST(TelemetryStore, ConcurrentWritersAndReader) {
  // The writers add 8000 records: a capacity of 200 keeps pushing old ones out during the run,
  // while 10000 never fills.
  for (int64_t maxlen : {int64_t{200}, int64_t{10000}}) {
    TelemetryStore s(maxlen);
    std::atomic<int> writers_left{8};
    std::vector<std::thread> threads;
    for (int w = 0; w < 8; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < 1000; ++i) {
          // Every fifth record fails and every third has no first-byte time, so summary() meets
          // its excluded cases while the writers run.
          s.record(trace("w" + std::to_string(w) + "-" + std::to_string(i),
                         {.stt_ms = double(i), .tts_ttfb_ms = double(i % 3), .success = i % 5 != 0}));
        }
        writers_left.fetch_sub(1);
      });
    }
    threads.emplace_back([&] {
      // The reader goes on until the last writer has counted itself out. Its two calls can see
      // different moments, so only upper bounds are checked here; the exact total is checked after
      // the joins.
      while (writers_left.load() > 0) {
        const json sum = s.summary();
        const auto recent = s.recent();
        EXPECT_LE(sum["total_recorded"].get<int64_t>(), maxlen);
        EXPECT_LE(recent.size(), 50u);
      }
    });
    for (auto& th : threads) {
      th.join();
    }
    EXPECT_EQ(s.summary()["total_recorded"], std::min<int64_t>(8000, maxlen)) << "maxlen " << maxlen;
  }
}

}  // namespace
}  // namespace qv::timing_stats
