/*
 * Keeps finished traces in a bounded queue and turns them into JSON when asked. A trace enters
 * through record; recent and summary both start from snapshot, so conversion and percentile work
 * run after the mutex is released. The copied shared pointers keep a trace alive for its reader
 * even if record drops it from the queue meanwhile.
 */
#include "timing_stats/telemetry_store.h"

#include <optional>
#include <stdexcept>

#include "timing_stats/percentiles.h"

namespace qv::timing_stats {

namespace {

using Metric = double (*)(const PipelineTrace&);

struct MetricRow {
  const char* key;
  Metric value;
  bool only_with_ttfb;  // leave out records whose tts_ttfb_ms is not above 0
};

// Each key becomes a field of the summary, so renaming one changes the output that readers see.
constexpr MetricRow kMetrics[] = {
    {"capture_stop_encode_ms", [](const PipelineTrace& t) { return t.capture_stop_encode_ms; }, false},
    {"stt_ms", [](const PipelineTrace& t) { return t.stt_ms; }, false},
    {"translate_ms", [](const PipelineTrace& t) { return t.translate_ms; }, false},
    {"tts_ttfb_ms", [](const PipelineTrace& t) { return t.tts_ttfb_ms; }, true},
    {"tts_total_ms", [](const PipelineTrace& t) { return t.tts_total_ms; }, false},
    {"decode_dsp_ms", [](const PipelineTrace& t) { return t.decode_dsp_ms; }, false},
    {"vbcable_start_ms", [](const PipelineTrace& t) { return t.vbcable_start_ms; }, false},
    {"ptt_delay_ms", [](const PipelineTrace& t) { return t.ptt_delay_ms; }, false},
    {"total_eos_to_audio_ms", [](const PipelineTrace& t) { return t.total_eos_to_audio_ms(); }, false},
    {"streaming_lower_bound_ms", [](const PipelineTrace& t) { return t.streaming_lower_bound_ms(); }, true},
};

}  // namespace

TelemetryStore::TelemetryStore(int64_t maxlen) {
  if (maxlen < 0) {
    throw std::invalid_argument("TelemetryStore: maxlen must not be negative");
  }
  // Cast only after the sign check: -1 would turn into a huge size_t and the bound would never be
  // reached.
  maxlen_ = static_cast<size_t>(maxlen);
}

void TelemetryStore::record(std::shared_ptr<const PipelineTrace> trace) {
  if (!trace) {
    throw std::invalid_argument("TelemetryStore::record: no trace");
  }
  std::lock_guard<std::mutex> guard(lock_);
  // Without this exit a store of size 0 would pass the size test below and pop from an empty
  // deque.
  if (maxlen_ == 0) {
    return;
  }
  if (records_.size() >= maxlen_) {
    records_.pop_front();
  }
  records_.push_back(std::move(trace));
}

// The held records from position `limit` counted from the newest end, like a slice [-limit:]
// (0 and below therefore count from the oldest end). Only pointers are copied under the lock.
std::vector<std::shared_ptr<const PipelineTrace>> TelemetryStore::snapshot(int64_t limit) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto size = static_cast<int64_t>(records_.size());
  int64_t first = 0;
  if (limit > 0) {
    // With 5 records, limit 2 starts at position 3 and limit 9 at 0.
    first = limit >= size ? 0 : size - limit;
  } else if (limit < 0) {
    // With 5 records, -2 starts at position 2 and leaves three; -7 starts at the end and leaves
    // none.
    first = limit <= -size ? size : -limit;  // no negation of the most negative limit
  }
  return {records_.begin() + first, records_.end()};
}

std::vector<json> TelemetryStore::recent(int64_t limit) const {
  const auto kept = snapshot(limit);
  std::vector<json> out;
  out.reserve(kept.size());
  for (const auto& trace : kept) {
    out.push_back(trace->to_dict());
  }
  return out;
}

json TelemetryStore::summary() const {
  // Must stay in scope while ok is used, since ok holds raw pointers into these traces.
  const auto held = snapshot(0);
  std::vector<const PipelineTrace*> ok;
  ok.reserve(held.size());
  for (const auto& trace : held) {
    if (trace->success) {
      ok.push_back(trace.get());
    }
  }
  json out = json::object();
  out["total_recorded"] = static_cast<int64_t>(held.size());
  out["success_count"] = static_cast<int64_t>(ok.size());
  std::vector<std::optional<double>> values;
  values.reserve(ok.size());
  for (const MetricRow& metric : kMetrics) {
    values.clear();
    for (const PipelineTrace* trace : ok) {
      // Written as a negated "above" so that NaN is skipped too; a "<= 0" test would let it
      // through.
      if (metric.only_with_ttfb && !(trace->tts_ttfb_ms > 0)) {
        continue;
      }
      values.push_back(metric.value(*trace));
    }
    out[metric.key] = compute_percentiles(values);
  }
  return out;
}

}  // namespace qv::timing_stats
