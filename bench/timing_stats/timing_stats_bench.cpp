// Redaction over error texts of several sizes, and the store's operations at full capacity.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "timing_stats/redaction.h"
#include "timing_stats/telemetry_store.h"

namespace {

using qv::timing_stats::PipelineTrace;
using qv::timing_stats::TelemetryStore;

// An error text of `size` bytes; with secrets, one of each kind every few hundred bytes.
std::string error_text(size_t size, bool secrets) {
  // With secrets, one round of the loop below is 65 + 126 + 65 = 256 bytes, so even the 200-byte
  // text holds the whole secret line (bytes 65 to 190) plus 9 bytes of the closing plain text.
  const std::string plain = "upstream returned 502 Bad Gateway while posting audio, retrying; ";
  const std::string secret =
      "GET /v1?key=abc123&x=1 Authorization: Bearer tok.en xi-api-key: v gsk_abcdefghijkl "
      "AIzaSyA1234567890abcdef sk-abcdefghijklmn; ";
  std::string out;
  while (out.size() < size) {
    out += plain;
    if (secrets) {
      out += secret;
    }
    out += plain;
  }
  // The loop overshoots, so the cut gives exactly `size` bytes; at larger sizes it may fall inside
  // a round.
  out.resize(size);
  return out;
}

// range(0) is the text's length and range(1) turns the secrets on. The text is built before the
// loop, so only sanitize_error is timed.
void BM_SanitizeError(benchmark::State& state) {
  const std::string text = error_text(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::timing_stats::sanitize_error(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SanitizeError)
    ->ArgNames({"bytes", "secrets"})
    ->ArgsProduct({{200, 4096, 65536}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The moduli spread the values so the traces differ. Every tenth trace is a failure with a key in
// its error text, and every fourth has a first-byte time of 0: trace 20 is both, trace 1 succeeds
// with 40 ms.
std::shared_ptr<const PipelineTrace> sample_trace(int i) {
  return std::make_shared<const PipelineTrace>(
      "utt-" + std::to_string(i),
      qv::timing_stats::PipelineTraceFields{.capture_stop_encode_ms = 12.0 + i % 7,
                                            .stt_ms = 300.0 + i % 41,
                                            .stt_provider = "groq",
                                            .translate_ms = 180.0 + i % 23,
                                            .tts_ttfb_ms = double(i % 4) * 40.0,
                                            .tts_total_ms = 420.0 + i % 31,
                                            .decode_dsp_ms = 15.0,
                                            .vbcable_start_ms = 8.0,
                                            .ptt_delay_ms = 60.0,
                                            .success = i % 10 != 0,
                                            .error = i % 10 == 0 ? "HTTP 429 key=abc" : ""});
}

void fill(TelemetryStore& store, int n) {
  for (int i = 0; i < n; ++i) {
    store.record(sample_trace(i));
  }
}

void BM_Record(benchmark::State& state) {
  TelemetryStore store;
  fill(store, 200);
  // Built once, outside the loop: the string formatting and allocation of a trace would otherwise
  // count into record().
  const auto trace = sample_trace(1);
  for (auto _ : state) {
    store.record(trace);
  }
}
BENCHMARK(BM_Record);

// record() while another thread loops summary(): how long the copy under the lock holds it up.
void BM_RecordBesideSummary(benchmark::State& state) {
  TelemetryStore store;
  fill(store, 200);
  std::atomic<bool> stop{false};
  // The reader loops without a pause, so record() meets as much contention as one thread can make.
  std::thread reader([&] {
    while (!stop.load()) {
      benchmark::DoNotOptimize(store.summary());
    }
  });
  const auto trace = sample_trace(1);
  for (auto _ : state) {
    store.record(trace);
  }
  // The reader uses `store` and `stop` by reference, so it must have ended before they go out of
  // scope; destroying a thread still joinable would also terminate the process.
  stop.store(true);
  reader.join();
}
BENCHMARK(BM_RecordBesideSummary);

void BM_Summary200(benchmark::State& state) {
  TelemetryStore store;
  fill(store, 200);
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.summary());
  }
}
BENCHMARK(BM_Summary200)->Unit(benchmark::kMicrosecond);

void BM_Recent50(benchmark::State& state) {
  TelemetryStore store;
  // 200 traces are recorded first, so a request for 50 never asks for more than were put in.
  fill(store, 200);
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.recent(50));
  }
}
BENCHMARK(BM_Recent50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
