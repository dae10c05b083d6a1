// What the depth scan adds to parsing outside JSON: a settings-sized file (51 keys and 20
// callouts, file form, CR LF) and a page-call message, through parse_json and through nlohmann's
// parser alone.
#include <benchmark/benchmark.h>

#include <string>

#include "common/json_parse.h"
#include "common/json_text.h"

namespace {

// Built on the first call and kept for the process, so both parsers read exactly the same bytes.
const std::string& settings_text() {
  static const std::string text = [] {
    qv::json cfg = qv::json::object();
    for (int i = 0; i < 50; ++i) {
      const std::string key = "ayar_" + std::to_string(i);
      switch (i % 4) {
        // Quotes and brackets inside a string: the quotes are escaped in the file, and a depth
        // count must not take these brackets for nesting.
        case 0: cfg[key] = "değer \"" + std::to_string(i) + "\" [x]"; break;
        case 1: cfg[key] = i * 1.5; break;
        case 2: cfg[key] = (i % 3) == 0; break;
        // The deepest shape here: root object, array, object, three levels. For i = 3 the value is
        // [3, "tr", {"a": 3}].
        default: cfg[key] = qv::json::array({i, "tr", qv::json::object({{"a", i}})});
      }
    }
    qv::json callouts = qv::json::array();
    for (int i = 0; i < 20; ++i) {
      callouts.push_back({{"id", "c" + std::to_string(i)}, {"text", "Düşman sol tarafta {" + std::to_string(i) + "}"},
                          {"hotkey", "ctrl+" + std::to_string(i % 10)}, {"enabled", true}});
    }
    cfg["custom_callouts"] = callouts;
    return qv::json_file_text(cfg, "\r\n");
  }();
  return text;
}

const std::string kPageCall = R"({"name": "save_setting", "args": ["target_lang", "tr", {"quiet": true}]})";

void BM_ParseJsonSettings(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::parse_json(settings_text()));
  // Size is in UTF-8 bytes, not characters; the rate reported can be compared directly with the
  // nlohmann run over the same text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * settings_text().size()));
}
BENCHMARK(BM_ParseJsonSettings);

void BM_NlohmannParseSettings(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::json::parse(settings_text()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * settings_text().size()));
}
BENCHMARK(BM_NlohmannParseSettings);

void BM_ParseJsonPageCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::try_parse_json(kPageCall));
}
BENCHMARK(BM_ParseJsonPageCall);

void BM_NlohmannParsePageCall(benchmark::State& state) {
  // No callback, and false turns exceptions off: malformed text would give a discarded value
  // instead of a throw, which makes this the counterpart of try_parse_json rather than of
  // parse_json.
  for (auto _ : state) benchmark::DoNotOptimize(qv::json::parse(kPageCall, nullptr, false));
}
BENCHMARK(BM_NlohmannParsePageCall);

}  // namespace
