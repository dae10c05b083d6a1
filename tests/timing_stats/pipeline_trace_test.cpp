/*
 * Checks how a PipelineTrace is built, how it sums its stages into two totals and how it turns
 * into a dictionary. The totals are compared both through their methods, which return the plain
 * sum, and through to_dict, which rounds them. Error text is followed along the same two paths: it
 * is redacted when the trace is constructed and again in the dictionary, while a later assignment
 * to the field stays raw.
 */
#include "timing_stats/pipeline_trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qv::timing_stats {
namespace {

// Written out independently of the header's field list, so a reordered field shows here.
const std::vector<std::string> kDictKeys = {
    "sample_id", "capture_stop_encode_ms", "stt_ms", "stt_provider", "stt_model", "stt_http_status",
    "audio_duration_sec", "translate_ms", "translate_provider", "translate_model",
    "translate_http_status", "translate_attempts", "cache_hit", "jargon_hit", "prompt_tokens",
    "completion_tokens", "has_think_tags", "tts_ttfb_ms", "tts_total_ms", "tts_provider", "tts_model",
    "tts_http_status", "tts_output_bytes", "decode_dsp_ms", "vbcable_start_ms", "ptt_delay_ms",
    "input_chars", "output_chars", "success", "error", "total_eos_to_audio_ms",
    "streaming_lower_bound_ms"};

// Keeps the dictionary's own iteration order, so that comparing with kDictKeys checks the order as
// well as the names.
std::vector<std::string> keys_of(const json& d) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) {
    keys.push_back(k);
  }
  return keys;
}

TEST(PipelineTrace, DefaultsAndDictionaryShape) {
  const PipelineTrace t("utt-1");
  EXPECT_EQ(t.total_eos_to_audio_ms(), 0.0);
  EXPECT_EQ(t.streaming_lower_bound_ms(), 0.0);
  const json d = t.to_dict();
  ASSERT_EQ(keys_of(d), kDictKeys);
  EXPECT_EQ(d["sample_id"], "utt-1");
  EXPECT_EQ(d["success"], true);
  EXPECT_EQ(d["cache_hit"], false);
  EXPECT_EQ(d["error"], "");
  EXPECT_EQ(d["stt_provider"], "");
  for (const char* k : {"stt_http_status", "translate_attempts", "prompt_tokens", "tts_output_bytes",
                        "input_chars", "output_chars"}) {
    // The type is checked apart from the value because json compares the integer 0 and the float
    // 0.0 as equal.
    EXPECT_TRUE(d[k].is_number_integer()) << k;
    EXPECT_EQ(d[k], 0) << k;
  }
  for (const char* k : {"capture_stop_encode_ms", "audio_duration_sec", "ptt_delay_ms",
                        "total_eos_to_audio_ms", "streaming_lower_bound_ms"}) {
    EXPECT_TRUE(d[k].is_number_float()) << k;
    EXPECT_EQ(d[k], 0.0) << k;
  }
}

TEST(PipelineTrace, ConstructionByNameAndWritableFields) {
  // C++20 requires designated initialisers to follow declaration order, so moving a field in
  // PipelineTraceFields can break these lists.
  PipelineTrace t("utt-2", {.stt_ms = 412.5, .stt_provider = "groq", .tts_http_status = 200,
                            .success = false});
  t.translate_attempts = 3;
  const json d = t.to_dict();
  EXPECT_EQ(d["stt_ms"], 412.5);
  EXPECT_EQ(d["stt_provider"], "groq");
  EXPECT_EQ(d["tts_http_status"], 200);
  EXPECT_EQ(d["translate_attempts"], 3);
  EXPECT_EQ(d["success"], false);
}

// Each row sets only a few stages, leaving the rest at 0, so a stage added to the wrong total
// changes an expected sum.
TEST(PipelineTrace, TotalsTakeOnlyTheirStages) {
  struct Row {
    const char* what;
    PipelineTraceFields f;
    double eos;
    double streaming;
  };
  // The first total takes the whole synthesis time (100) where the second takes the time to first
  // byte (20). Decode and push-to-talk add 5 + 7 = 12 to the first alone, and the four shared
  // stages add 1 + 2 + 4 + 8 = 15 to both.
  const std::vector<Row> rows = {
      {"synthesis", {.tts_ttfb_ms = 20.0, .tts_total_ms = 100.0}, 100.0, 20.0},
      {"decode and push-to-talk only in the first", {.decode_dsp_ms = 5.0, .ptt_delay_ms = 7.0}, 12.0, 0.0},
      {"shared stages in both",
       {.capture_stop_encode_ms = 1.0, .stt_ms = 2.0, .translate_ms = 4.0, .vbcable_start_ms = 8.0},
       15.0, 15.0},
      {"seconds, counters and statuses in neither",
       {.stt_http_status = 200, .audio_duration_sec = 3.0, .prompt_tokens = 50, .input_chars = 9},
       0.0, 0.0},
  };
  for (const Row& r : rows) {
    const PipelineTrace t("s", r.f);
    EXPECT_EQ(t.total_eos_to_audio_ms(), r.eos) << r.what;
    EXPECT_EQ(t.streaming_lower_bound_ms(), r.streaming) << r.what;
  }
}

TEST(PipelineTrace, OnlyTheDictionaryRounds) {
  // In doubles 0.1 + 0.2 is slightly more than 0.3, so the sum shows whether a total was rounded:
  // the method must differ from 0.3 and the dictionary must equal it.
  const PipelineTrace sum("s", {.capture_stop_encode_ms = 0.1, .stt_ms = 0.2});
  EXPECT_EQ(sum.total_eos_to_audio_ms(), 0.1 + 0.2);
  EXPECT_NE(sum.total_eos_to_audio_ms(), 0.3);
  EXPECT_EQ(sum.to_dict()["total_eos_to_audio_ms"], 0.3);
  EXPECT_EQ(sum.to_dict()["streaming_lower_bound_ms"], 0.3);

  // 0.125 is an exact tie at two decimals; rounding half up would give 0.13 instead of 0.12.
  const json tie = PipelineTrace("s", {.capture_stop_encode_ms = 0.125}).to_dict();
  EXPECT_EQ(tie["capture_stop_encode_ms"], 0.125);  // fields themselves are never rounded
  EXPECT_EQ(tie["total_eos_to_audio_ms"], 0.12);
  EXPECT_EQ(tie["streaming_lower_bound_ms"], 0.12);

  const double inf = std::numeric_limits<double>::infinity();
  // NaN plus infinity is NaN, and the rounding has to let it through, as it does the lone infinity
  // below.
  const json odd = PipelineTrace("s", {.vbcable_start_ms = std::nan(""), .ptt_delay_ms = inf}).to_dict();
  EXPECT_TRUE(std::isnan(odd["total_eos_to_audio_ms"].get<double>()));
  const json big = PipelineTrace("s", {.tts_total_ms = inf}).to_dict();
  EXPECT_EQ(big["total_eos_to_audio_ms"], inf);
}

TEST(PipelineTrace, ErrorRedactedAtConstructionAndInTheDictionary) {
  PipelineTrace t("s", {.error = "GET /v1?key=abc123 failed"});
  EXPECT_EQ(t.error, "GET /v1?key=[REDACTED] failed");
  // Assigning to the field bypasses the constructor, so to_dict has to redact for itself.
  t.error = "retry: key=zzz";
  EXPECT_EQ(t.error, "retry: key=zzz");
  EXPECT_EQ(t.to_dict()["error"], "retry: key=[REDACTED]");
  EXPECT_EQ(t.error, "retry: key=zzz");  // the dictionary is a copy
}

}  // namespace
}  // namespace qv::timing_stats
