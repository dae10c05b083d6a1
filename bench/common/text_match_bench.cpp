// Per-call cost of the similarity ratio and the fuzzy score on chat-like texts of 30, 200 and
// 400 code points (and 199, the longest second text searched without the popular-element rule):
// a similar pair (a few words changed) and an unrelated one (other words).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/fuzzy.h"
#include "common/similarity.h"
#include "common/utf8.h"

namespace {

const std::vector<std::u32string>& words() {
  static const std::vector<std::u32string> list = {
      U"sol", U"taraftan", U"geliyorlar", U"dikkat", U"edin", U"b", U"bölgesine", U"rush", U"atıyoruz",
      U"smoke", U"lazım", U"üç", U"kişi", U"orta", U"koridorda", U"bekliyor", U"şimdi", U"gidin", U"push",
      U"site", U"main", U"flash", U"atacağım", U"hazır", U"olun", U"düşman", U"çatıda", U"keskin", U"nişancı",
      U"enemy", U"on", U"the", U"left", U"watch", U"out", U"we", U"are", U"going", U"long"};
  return list;
}

// `length` code points of words picked from the list; `shift` picks a different sequence.
std::u32string chat_text(size_t length, size_t shift) {
  const auto& w = words();
  std::u32string s;
  for (size_t k = 0; s.size() < length; ++k) {
    if (!s.empty()) s.push_back(U' ');
    s += w[(k * 7 + shift * 13 + k * k) % w.size()];
  }
  s.resize(length);
  return s;
}

// The same text with every fifth word replaced.
std::u32string similar_to(const std::u32string& text) {
  const auto& w = words();
  std::u32string out;
  size_t word = 0;
  for (size_t i = 0; i < text.size();) {
    size_t end = text.find(U' ', i);
    if (end == std::u32string::npos) end = text.size();
    out += (word % 5 == 4) ? w[word % w.size()] : text.substr(i, end - i);
    if (end < text.size()) out.push_back(U' ');
    i = end + 1;
    ++word;
  }
  out.resize(text.size(), U'x');
  return out;
}

struct Pair {
  std::u32string a, b;
};

Pair make_pair(size_t length, bool similar) {
  std::u32string a = chat_text(length, 1);
  std::u32string b = similar ? similar_to(a) : chat_text(length, 5);
  return {std::move(a), std::move(b)};
}

void label(benchmark::State& state) { state.SetLabel(state.range(1) ? "similar" : "unrelated"); }

void BM_SimilarityRatio(benchmark::State& state) {
  const Pair p = make_pair(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(qv::similarity_ratio(p.a, p.b));
  label(state);
}

void BM_FuzzyScore(benchmark::State& state) {
  const Pair p = make_pair(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(qv::fuzzy_score(p.a, p.b));
  label(state);
}

// The UTF-8 entry points decode both texts first, as most callers do.
void BM_SimilarityRatioUtf8(benchmark::State& state) {
  const Pair p = make_pair(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  const std::string a = qv::utf32_to_utf8(p.a), b = qv::utf32_to_utf8(p.b);
  for (auto _ : state) benchmark::DoNotOptimize(qv::similarity_ratio(a, b));
  label(state);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {30, 199, 200, 400})
    for (int64_t similar : {1, 0}) b->Args({n, similar});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_SimilarityRatio)->Apply(sizes);
BENCHMARK(BM_SimilarityRatioUtf8)->Apply(sizes);
BENCHMARK(BM_FuzzyScore)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
