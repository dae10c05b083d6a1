#pragma once
// The stage-timing record of one utterance's pass through the voice pipeline: durations in
// milliseconds, the provider, model and HTTP status of each remote call, a few counters and
// flags, and a redacted error text. It never holds the transcript, the translation, audio or a
// key. Nothing in the client fills these records; a caller that times the pipeline does.
#include <cstdint>
#include <string>

#include "common/py_value.h"

namespace qv::timing_stats {

// Every field after sample_id, in declaration order: (type, name, default). This one list
// declares the members, the constructor's order and the dictionary form, so they cannot drift.
#define QV_PIPELINE_TRACE_FIELDS(X)              \
  X(double, capture_stop_encode_ms, 0.0)         \
  X(double, stt_ms, 0.0)                         \
  X(std::string, stt_provider, {})               \
  X(std::string, stt_model, {})                  \
  X(int64_t, stt_http_status, 0)                 \
  X(double, audio_duration_sec, 0.0)             \
  X(double, translate_ms, 0.0)                   \
  X(std::string, translate_provider, {})         \
  X(std::string, translate_model, {})            \
  X(int64_t, translate_http_status, 0)           \
  X(int64_t, translate_attempts, 0)              \
  X(bool, cache_hit, false)                      \
  X(bool, jargon_hit, false)                     \
  X(int64_t, prompt_tokens, 0)                   \
  X(int64_t, completion_tokens, 0)               \
  X(bool, has_think_tags, false)                 \
  X(double, tts_ttfb_ms, 0.0)                    \
  X(double, tts_total_ms, 0.0)                   \
  X(std::string, tts_provider, {})               \
  X(std::string, tts_model, {})                  \
  X(int64_t, tts_http_status, 0)                 \
  X(int64_t, tts_output_bytes, 0)                \
  X(double, decode_dsp_ms, 0.0)                  \
  X(double, vbcable_start_ms, 0.0)               \
  X(double, ptt_delay_ms, 0.0)                   \
  X(int64_t, input_chars, 0)                     \
  X(int64_t, output_chars, 0)                    \
  X(bool, success, true)                         \
  X(std::string, error, {})

#define QV_TRACE_DECLARE_FIELD(type, name, init) type name = init;

// The optional fields, for construction by position or by name:
//   PipelineTrace("utt-7", {.stt_ms = 412.0, .stt_provider = "groq"})
struct PipelineTraceFields {
  QV_PIPELINE_TRACE_FIELDS(QV_TRACE_DECLARE_FIELD)
};

struct PipelineTrace {
  std::string sample_id;
  QV_PIPELINE_TRACE_FIELDS(QV_TRACE_DECLARE_FIELD)

  // A non-empty error is redacted here, once; a value assigned later is kept as given.
  explicit PipelineTrace(std::string sample_id, PipelineTraceFields fields = {});

  // End of speech to the first audio on the cable, without streaming synthesis. Not rounded.
  double total_eos_to_audio_ms() const;
  // The same with streaming synthesis (first byte only) and without the push-to-talk wait.
  double streaming_lower_bound_ms() const;

  // The 30 fields in declaration order (error redacted again), then the two totals rounded to
  // 2 decimals: 32 entries.
  json to_dict() const;
};

#undef QV_TRACE_DECLARE_FIELD

}  // namespace qv::timing_stats
