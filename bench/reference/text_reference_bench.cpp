// The text rows that bench/reference/text_reference.py times in Python: Turkish lower-casing, the
// three normalisations, the four transcript filters, chat-line parsing and the noise test, the
// slang matcher and the JSON writer, each at 30, 300 and 3,000 code points. With
// QV_BENCH_INPUT_DIR set, the program writes there every row's arguments and the C++ answer
// (text_rows.json) and the tables the filters read (text_tables.json), so both sides time the same
// inputs and the Python side can hold the answers to its own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/utf8.h"
#include "main_shell/tables.h"
#include "main_shell/text_filters.h"
#include "match_lexicon/chat_line.h"
#include "match_lexicon/text_norm.h"
#include "slang_packs/jargon_match.h"
#include "slang_packs/jargon_packs.h"

namespace {

namespace ml = qv::match_lexicon;
namespace ms = qv::main_shell;
namespace sp = qv::slang_packs;
using qv::json;

constexpr size_t kLengths[] = {30, 300, 3000};

// Chat-like words: Turkish with its capitals (İ, I, Ş, Ğ), English callouts, punctuation.
const char* const kTurkish[] = {"Tamam,", "DİKKAT!", "sağda", "iki", "kişi", "var", "IŞIK", "söndü;", "B'ye",
                                "gel", "hocam", "İyi", "oyun", "—", "Çık", "şurada", "bekle...", "ÖLDÜM",
                                "yine", "kanka", "(acil)", "Ağaç", "Işık"};
const char* const kEnglish[] = {"push", "A", "site,", "rotate", "now!", "Watch", "the", "left", "door;",
                                "I'm", "low", "HP", "—", "need", "heal", "please", "(smoke)", "nice", "shot"};

// Words from `words` in a fixed order, cut to exactly `n` code points (no trailing space).
std::string words_to(size_t n, const char* const* words, size_t count, size_t step) {
  std::string out;
  for (size_t i = 0; qv::utf8_length(out) < n; i += step) {
    if (!out.empty()) out += ' ';
    out += words[i % count];
  }
  out = qv::utf8_take_first(out, n);
  while (!out.empty() && out.back() == ' ') out.back() = '.';
  return out;
}
std::string turkish(size_t n) { return words_to(n, kTurkish, std::size(kTurkish), 5); }
std::string english(size_t n) { return words_to(n, kEnglish, std::size(kEnglish), 4); }

// A badge, a speaker and a body, `n` code points in all.
std::string chat_line(size_t n, const std::string& head, std::string (*body)(size_t)) {
  const size_t head_len = qv::utf8_length(head);
  return head + body(n > head_len ? n - head_len : 1);
}

json answer_json(const std::string& s) { return s; }
json answer_json(bool b) { return b; }
json answer_json(const ml::ParsedChatLine& p) {
  return json::array({p.channel() ? json(*p.channel()) : json(), p.sender() ? json(*p.sender()) : json(), p.body(),
                      p.is_chat_line()});
}
json answer_json(const sp::JargonMatch& m) { return json::array({m.target ? json(*m.target) : json(), m.score}); }

struct Row {
  std::string name;
  std::string fn;  // the Python function of text_reference.py
  json args;       // its arguments
  std::function<void()> run;      // the timed call
  std::function<json()> answer;   // its result, for the comparison
};

template <typename F>
Row make_row(std::string name, std::string fn, json args, F f) {
  return {std::move(name), std::move(fn), std::move(args), [f] { benchmark::DoNotOptimize(f()); },
          [f] { return answer_json(f()); }};
}

std::vector<sp::PhrasePair> shipped_phrases() {
  const sp::ActiveJargonPacks packs = sp::load_active_jargon_packs();
  const auto it = packs.find({"tr", "de"});
  return it == packs.end() ? std::vector<sp::PhrasePair>{} : it->second;
}

const std::vector<sp::PhrasePair>& phrases() {
  static const std::vector<sp::PhrasePair> kept = shipped_phrases();
  return kept;
}

json phrases_json() {
  json out = json::array();
  for (const auto& [src, tgt] : phrases()) out.push_back(json::array({src, tgt}));
  return out;
}

// A small page event with a text member of `n` code points.
json event_object(size_t n) {
  return json{{"type", "translation"}, {"id", 4711}, {"route", "Bulut AI"}, {"source_lang", "tr"},
              {"text", turkish(n)}, {"score", 0.93}, {"final", true}, {"tags", json::array({"TAKIM", "Nova"})}};
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (size_t n : kLengths) {
    const std::string s = std::to_string(n);
    const std::string tr = turkish(n);
    const auto one = [&](const std::string& name, const std::string& fn, auto f) {
      out.push_back(make_row(name + "_" + s, fn, json::array({tr}), [tr, f] { return f(tr); }));
    };
    one("tr_lower", "_tr_lower", [](const std::string& t) { return ml::_tr_lower(t); });
    one("clean_token", "_clean_token", [](const std::string& t) { return ml::_clean_token(t); });
    one("filter_norm", "_norm_filter", [](const std::string& t) { return ms::normalize_filter_text(t); });
    one("jargon_norm", "normalize_jargon_text", [](const std::string& t) { return sp::normalize_jargon_text(t); });
    one("hallucination", "_is_whisper_hallucination_text",
        [](const std::string& t) { return ms::_is_whisper_hallucination_text(t); });
    one("own_ui_noise", "_is_own_ui_ocr_noise", [](const std::string& t) { return ms::_is_own_ui_ocr_noise(t); });
    out.push_back(make_row("target_lang_" + s, "_is_already_target_language", json::array({tr, "tr"}),
                           [tr] { return ms::_is_already_target_language(tr, "tr"); }));

    const std::string src = chat_line(n, "[TAKIM] Nova: ", turkish);
    const std::string dst = chat_line(n, "[TEAM] Nova: ", english);
    out.push_back(make_row("unchanged_" + s, "_is_same_lang_or_unchanged_translation", json::array({src, dst}),
                           [src, dst] { return ms::_is_same_lang_or_unchanged_translation(src, dst); }));
    const std::string line = chat_line(n, "12:34 [TAKIM] Nova: ", turkish);
    out.push_back(make_row("chat_line_" + s, "parse_ingame_chat_line", json::array({line}),
                           [line] { return ml::parse_ingame_chat_line(line, {.allow_bare_sender = true}); }));
    out.push_back(make_row("chat_noise_" + s, "is_ingame_chat_noise", json::array({line}),
                           [line] { return ml::is_ingame_chat_noise(line); }));

    // More than six words: the exact look-up only, no fuzzy pass.
    out.push_back(make_row("jargon_match_" + s, "match_jargon_phrases", json::array({tr, phrases_json()}),
                           [tr] { return sp::match_jargon_phrases(tr, phrases()); }));

    const json event = event_object(n);
    out.push_back(make_row("json_" + s, "json_dumps", json::array({event}), [event] { return qv::json_text(event); }));
  }
  // A pack phrase in other case and punctuation: an exact hit ("selam millet").
  out.push_back(make_row("jargon_hit", "match_jargon_phrases", json::array({"Selam, MILLET!", phrases_json()}),
                         [] { return sp::match_jargon_phrases("Selam, MILLET!", phrases()); }));
  return out;
}

void write_inputs(const std::vector<Row>& all) {
  const char* dir = std::getenv("QV_BENCH_INPUT_DIR");
  if (!dir || !*dir) return;
  json doc = json::object();
  for (const Row& r : all) doc[r.name] = json{{"fn", r.fn}, {"args", r.args}, {"result", r.answer()}};
  std::ofstream(std::string(dir) + "/text_rows.json") << qv::json_text(doc);
  namespace t = ms::detail;
  const json tables{
      {"hallucination", t::CLIENT_HALLUCINATION_SUBSTRINGS},
      {"own_ui_phrases", std::vector<std::string>(t::OWN_UI_OCR_PHRASES.begin(), t::OWN_UI_OCR_PHRASES.end())},
      {"own_ui_substrings", t::OWN_UI_OCR_SUBSTRINGS},
      {"tr_words", std::vector<std::string>(t::TR_COMMON_CHAT_HUD_WORDS.begin(), t::TR_COMMON_CHAT_HUD_WORDS.end())},
      {"en_words", std::vector<std::string>(t::EN_COMMON_CHAT_WORDS.begin(), t::EN_COMMON_CHAT_WORDS.end())},
  };
  std::ofstream(std::string(dir) + "/text_tables.json") << qv::json_text(tables);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Row> all = rows();
  write_inputs(all);
  for (const Row& r : all) {
    benchmark::RegisterBenchmark(("Text/" + r.name).c_str(), [run = r.run](benchmark::State& state) {
      for (auto _ : state) run();
    });
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
