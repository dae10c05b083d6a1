#include "timing_stats/pipeline_trace.h"

#include <utility>

#include "timing_stats/redaction.h"

namespace qv::timing_stats {

#define QV_TRACE_INIT_FIELD(type, name, init) , name(std::move(fields.name))

PipelineTrace::PipelineTrace(std::string sample_id_, PipelineTraceFields fields)
    : sample_id(std::move(sample_id_)) QV_PIPELINE_TRACE_FIELDS(QV_TRACE_INIT_FIELD) {
  if (!error.empty()) {
    error = sanitize_error(error);
  }
}

#undef QV_TRACE_INIT_FIELD

// Both sums are added left to right in this order; another order can differ in the last bit.
double PipelineTrace::total_eos_to_audio_ms() const {
  return capture_stop_encode_ms + stt_ms + translate_ms + tts_total_ms + decode_dsp_ms +
         vbcable_start_ms + ptt_delay_ms;
}

double PipelineTrace::streaming_lower_bound_ms() const {
  return capture_stop_encode_ms + stt_ms + translate_ms + tts_ttfb_ms + vbcable_start_ms;
}

namespace {

// Every key is new, so entries are appended without operator[]'s linear search of the keys.
void append(json::object_t& obj, const char* key, json value) {
  static_cast<json::object_t::Container&>(obj).emplace_back(key, std::move(value));
}

}  // namespace

#define QV_TRACE_DICT_FIELD(type, name, init) append(obj, #name, name);

json PipelineTrace::to_dict() const {
  json d = json::object();
  auto& obj = d.get_ref<json::object_t&>();
  obj.reserve(32);
  append(obj, "sample_id", sample_id);
  QV_PIPELINE_TRACE_FIELDS(QV_TRACE_DICT_FIELD)
  d["error"] = sanitize_error(error);
  append(obj, "total_eos_to_audio_ms", py_round(total_eos_to_audio_ms(), 2));
  append(obj, "streaming_lower_bound_ms", py_round(streaming_lower_bound_ms(), 2));
  return d;
}

#undef QV_TRACE_DICT_FIELD

}  // namespace qv::timing_stats
