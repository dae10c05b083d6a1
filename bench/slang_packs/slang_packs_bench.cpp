// Slang packs and the sealed store: loading the shipped packs (from the default folder and from
// the store), the local lookup (an exact hit and a fuzzy miss), the strict matcher over 1,000
// pairs, and the page decode (first call on a 300 KB page, then the kept text).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "sealed_bundle/sealed_store.h"
#include "slang_packs/jargon_match.h"
#include "slang_packs/jargon_packs.h"
#include "sound_core/jargon_lookup.h"

namespace sp = qv::slang_packs;

namespace {

void BM_LoadPacksFromFolder(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sp::load_active_jargon_packs());
}
BENCHMARK(BM_LoadPacksFromFolder)->Unit(benchmark::kMicrosecond);

void BM_LoadPacksFromStore(benchmark::State& state) {
  sp::detail::ScopedJargonPacksOverride o("/nonexistent/qv-jargon-packs", &sp::detail::read_sealed_jargon_packs);
  if (sp::load_active_jargon_packs().empty()) state.SkipWithError("the store answered no packs");
  for (auto _ : state) benchmark::DoNotOptimize(sp::load_active_jargon_packs());
}
BENCHMARK(BM_LoadPacksFromStore)->Unit(benchmark::kMicrosecond);

void BM_LookupExactHit(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::sound_core::local_tactical_jargon_lookup("hay aksi"));
  }
}
BENCHMARK(BM_LookupExactHit)->Unit(benchmark::kMicrosecond);

void BM_LookupFuzzyMiss(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        qv::sound_core::local_tactical_jargon_lookup("sol taraftan üç kişi geliyor dikkat edin"));
  }
}
BENCHMARK(BM_LookupFuzzyMiss)->Unit(benchmark::kMicrosecond);

std::vector<sp::PhrasePair> thousand_pairs() {
  static const char* words[] = {"rush", "site", "flank", "watch", "push", "hold", "left", "right", "door",
                                "window", "roof", "smoke", "flash", "drone", "camera", "defuse"};
  std::vector<sp::PhrasePair> out;
  for (size_t i = 0; i < 1000; ++i) {
    std::string src = std::string(words[i % 16]) + " " + words[(i * 7 + 3) % 16];
    if (i % 3 == 0) src += std::string(" ") + words[(i * 5 + 1) % 16];
    out.emplace_back(src + " " + std::to_string(i), "hedef " + std::to_string(i));
  }
  return out;
}

void BM_MatchOverThousandPairs(benchmark::State& state) {
  const auto pairs = thousand_pairs();
  // 0: an exact hit ("push defuse 500" is pair 500), 1: a fuzzy search over every pair.
  const char* line = state.range(0) == 0 ? "Push defuse 500!" : "watch the flak now";
  for (auto _ : state) benchmark::DoNotOptimize(sp::match_jargon_phrases(line, pairs));
}
BENCHMARK(BM_MatchOverThousandPairs)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A 300 KB page of markup and script, sealed as the generator does (zlib level 9).
std::string sealed_page(std::string& page) {
  page.clear();
  for (size_t i = 0; page.size() < 300 * 1024; ++i) {
    page += "<div class=\"row r" + std::to_string(i % 97) + "\"><span data-k=\"" + std::to_string(i * 7919 % 10007) +
            "\">Çeviri satırı " + std::to_string(i) + "</span></div>\n";
  }
  uLongf size = compressBound(static_cast<uLong>(page.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(page.data()),
            static_cast<uLong>(page.size()), 9);
  packed.resize(size);
  return qv::sealed_bundle::detail::unmask_with_key(std::string(32, 'k'), packed, "abc");
}

void BM_FirstPageDecode300KB(benchmark::State& state) {
  std::string page;
  const std::string payload = sealed_page(page);
  for (auto _ : state) {
    qv::sealed_bundle::SealedStore store(std::string(32, 'k'), payload, "abc");
    benchmark::DoNotOptimize(store.text());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_FirstPageDecode300KB)->Unit(benchmark::kMillisecond);

void BM_CachedPage(benchmark::State& state) {
  (void)qv::sealed_bundle::get_ui_html();
  for (auto _ : state) benchmark::DoNotOptimize(qv::sealed_bundle::get_ui_html());
}
BENCHMARK(BM_CachedPage);

}  // namespace

BENCHMARK_MAIN();
