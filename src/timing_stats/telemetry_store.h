#pragma once
// A bounded in-memory store of the most recent timing records, fed and read from any thread,
// and its per-stage latency summary. Nothing is written to disk.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/py_value.h"
#include "timing_stats/pipeline_trace.h"

namespace qv::timing_stats {

class TelemetryStore {
 public:
  // maxlen < 0: std::invalid_argument; 0 makes a store that keeps nothing.
  explicit TelemetryStore(int64_t maxlen = 200);

  // Keeps the record itself (no copy); a full store drops its oldest record. Records are handed
  // over finished: the store and its readers share them without a lock of their own. A null
  // pointer is std::invalid_argument.
  void record(std::shared_ptr<const PipelineTrace> trace);

  // to_dict of the newest `limit` records, oldest first. A limit below 1 counts from the oldest
  // end instead: 0 gives every record, -k every record but the k oldest.
  std::vector<json> recent(int64_t limit = 50) const;

  // total_recorded and success_count (over the records held now), then a compute_percentiles
  // summary per stage and for both totals over the successful records; tts_ttfb_ms and
  // streaming_lower_bound_ms only over those with tts_ttfb_ms > 0.
  json summary() const;

 private:
  std::vector<std::shared_ptr<const PipelineTrace>> snapshot(int64_t limit) const;

  // Held only to append or to copy the pointers; nothing else runs under it.
  mutable std::mutex lock_;
  std::deque<std::shared_ptr<const PipelineTrace>> records_;
  size_t maxlen_;
};

}  // namespace qv::timing_stats
