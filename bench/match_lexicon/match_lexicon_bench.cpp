// Glossary hints per transcript size (budget: p99 under 1 ms), chat-line parsing plus the noise
// test per OCR line (10 us up to 80 code points, 100 us at 500), and the one-time index build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "match_lexicon/chat_line.h"
#include "match_lexicon/glossary_hint.h"

namespace {

using qv::match_lexicon::OptText;

// Everyday speech with game terms, suffixed forms, near-misses and stopwords mixed in.
const std::vector<std::string> kWords = {
    "jett'i", "gördüm", "sageyi", "elmasta", "pik", "atıyor", "deadlok", "nerede", "bence", "şimdi",
    "kapıdan", "rotasyon", "yapalım", "omenle", "killjoyun", "kurduğu", "tuzak", "orada", "raze", "geliyor",
    "bombayı", "kurdular", "spike", "platinde", "kaldım", "chamberı", "vur", "arkadan", "ekip", "toplanın",
};

std::string transcript(size_t tokens) {
  std::string out;
  for (size_t i = 0; i < tokens; ++i) {
    if (i) out += i % 7 == 3 ? ", " : " ";
    out += kWords[(i * 7 + 3) % kWords.size()];
  }
  return out;
}

// Tokens of 5 to 7 letters that match nothing exactly, so every one reaches the fuzzy pass.
std::string fuzzy_heavy_transcript(size_t tokens) {
  std::string out;
  unsigned seed = 12345;
  for (size_t i = 0; i < tokens; ++i) {
    if (i) out += ' ';
    const size_t len = 5 + i % 3;
    for (size_t k = 0; k < len; ++k) {
      seed = seed * 1103515245u + 12345u;
      out += static_cast<char>('a' + (seed >> 16) % 26);
    }
  }
  return out;
}

// Times every call so the tail (p99) is reported, not only the mean.
template <class Fn>
void timed_calls(benchmark::State& state, Fn&& fn) {
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_GlossaryHint(benchmark::State& state) {
  const std::string text = transcript(static_cast<size_t>(state.range(0)));
  const OptText game = state.range(1) ? OptText("valorant") : std::nullopt;
  qv::match_lexicon::build_glossary_prompt_hint("warm up", game);
  timed_calls(state, [&] { benchmark::DoNotOptimize(qv::match_lexicon::build_glossary_prompt_hint(text, game)); });
}
BENCHMARK(BM_GlossaryHint)->ArgsProduct({{8, 30, 80}, {0, 1}})->ArgNames({"tokens", "game"});

void BM_GlossaryHintFuzzyHeavy(benchmark::State& state) {
  const std::string text = fuzzy_heavy_transcript(80);
  const OptText game = state.range(0) ? OptText("valorant") : std::nullopt;
  qv::match_lexicon::build_glossary_prompt_hint("warm up", game);
  timed_calls(state, [&] { benchmark::DoNotOptimize(qv::match_lexicon::build_glossary_prompt_hint(text, game)); });
}
BENCHMARK(BM_GlossaryHintFuzzyHeavy)->Arg(0)->Arg(1)->ArgName("game");

// OCR-style lines up to 80 code points: badges, misread badges, plain speakers, noise, prose.
const std::vector<std::string> kChatLines = {
    "12:34 [TEAM] Nova: push B site now",
    "[12:34] [ALL] Shadow_Fox: gg wp everyone",
    "ITEAMI Nova: go go go",
    "lTAKIMl Kaan: tamam geliyorum",
    "(TEAM) Nova (Sage): rotate to A, they are stacking",
    "【TEAM】 Player1: hi",
    "TEAM Nova: push",
    "Nova: hello there, anyone up for ranked later?",
    "Round 5",
    "Press T to chat",
    "Nova has joined the game",
    "12:34",
    "[Clan] Nova: hi",
    "this is just a sentence without any speaker at all, long enough to matter",
    "[PUBLIC] Nova: hi",
    "Genel Sohbet:",
    "Takım Arkadaş: B ye gelin hızlı, bomba orada kuruldu bence",
    "|ALL| xX_Sniper_Xx: 1v3 clutch incoming",
};

void BM_ChatLine(benchmark::State& state) {
  size_t i = 0;
  timed_calls(state, [&] {
    const std::string& line = kChatLines[i++ % kChatLines.size()];
    benchmark::DoNotOptimize(qv::match_lexicon::is_ingame_chat_noise(line));
    benchmark::DoNotOptimize(qv::match_lexicon::parse_ingame_chat_line(line, {.allow_bare_sender = true}));
  });
}
BENCHMARK(BM_ChatLine);

// 500 code points shaped to make a backtracking engine work: many colons, long speaker parts.
void BM_ChatLineLong(benchmark::State& state) {
  std::vector<std::string> lines;
  lines.push_back("[TEAM] " + std::string(493, 'x'));
  lines.push_back(std::string(250, 'a') + std::string(250, ':'));
  std::string spaced;
  while (spaced.size() < 500) spaced += "ab: ";
  lines.push_back(spaced.substr(0, 500));
  lines.push_back("Nova" + std::string(480, ' ') + "x: " + std::string(13, 'y'));
  lines.push_back("I" + std::string(498, 'T') + "I");
  size_t i = 0;
  timed_calls(state, [&] {
    const std::string& line = lines[i++ % lines.size()];
    benchmark::DoNotOptimize(qv::match_lexicon::is_ingame_chat_noise(line));
    benchmark::DoNotOptimize(qv::match_lexicon::parse_ingame_chat_line(line, {.allow_bare_sender = true}));
  });
}
BENCHMARK(BM_ChatLineLong);

void BM_BuildIndexes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::match_lexicon::_build_indexes());
  state.SetLabel("one-time build at first use");
}
BENCHMARK(BM_BuildIndexes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
