#include <benchmark/benchmark.h>

#include <string>

#include "relay_kit/redaction.h"
#include "relay_kit/ring_buffer.h"

// One 20 ms block of mono PCM16 at 48 kHz, as the audio callback hands it over.
static void BM_RingBufferWrite20ms(benchmark::State& state) {
  qv::relay_kit::AudioRingBuffer rb;
  const std::string block(960 * 2, '\x11');
  for (auto _ : state) rb.write_from_callback(block);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_RingBufferWrite20ms);

// A 200-character log line with two secrets in it.
static void BM_RedactLine200(benchmark::State& state) {
  std::string line =
      "[12:00:01] POST https://api.example/v1/tts?api_key=AbC123xyz&lang=tr Authorization: Bearer eyJhbGciOi.x.y "
      "ses sentezi tamamlandı, süre 412 ms, ses tr-TR-AhmetNeural, kuyruk 2, durum ok";
  line.resize(200, ' ');
  for (auto _ : state) benchmark::DoNotOptimize(qv::relay_kit::redact_diagnostic_text(line));
}
BENCHMARK(BM_RedactLine200);

BENCHMARK_MAIN();
