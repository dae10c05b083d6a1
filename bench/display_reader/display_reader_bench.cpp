// The screen chat reader's costs: grab + digest per scan of an unchanged chat box (three region
// sizes), both image preparations of 800x300, Tesseract's recognition of a 1600x600 enhanced
// frame of five chat lines (and making its engine, once), and the seen rule per line against
// a full history. Grabs and recognition need an X display (scripts/bench starts a private one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "display_reader/chat_ocr_reader.h"
#include "display_reader/frame_prep.h"
#include "display_reader/windows_ocr.h"
#include "platform/ocr.h"
#include "support/chat_window.h"

namespace {

using qv::json;
using qv::display_reader::Image;
using qv::display_reader::ScreenChatOcrReader;

const std::vector<std::string> kFiveLines = {
    "[TEAM] Ahmet: rush B \u015Fimdi", "[ALL] Nova: gg wp", "[TEAM] Ece: flank sol",
    "[TEAM] Mert: smoke mid then push", "[ALL] Kaya: nice round team"};

json rect(int64_t left, int64_t top, int64_t width, int64_t height) {
  return {{"left", left}, {"top", top}, {"width", width}, {"height", height}};
}

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// One chat box for all grabbing benchmarks, 1200x400 at the top left.
qv::test::ChatWindow& chat_box() {
  static auto* box = [] {
    auto* b = new qv::test::ChatWindow("1200x400+0+0", kFiveLines);
    b->wait_ready();
    return b;
  }();
  return *box;
}

Image grabbed(int w, int h) {
  chat_box();
  ScreenChatOcrReader reader([](const Image&) { return std::vector<std::string>{}; });
  auto frame = reader.capture_region_image(rect(0, 0, w, h));
  return frame ? frame->first : Image{};
}

void BM_GrabAndDigest(benchmark::State& state) {
  if (!have_display()) return state.SkipWithError("no X display");
  chat_box();
  ScreenChatOcrReader reader([](const Image&) { return std::vector<std::string>{}; });
  const json region = rect(0, 0, state.range(0), state.range(1));
  for (auto _ : state) {
    auto frame = reader.capture_region_image(region);
    if (!frame) return state.SkipWithError("grab failed");
    benchmark::DoNotOptimize(frame->second);
  }
}
BENCHMARK(BM_GrabAndDigest)->Args({400, 150})->Args({800, 300})->Args({1200, 400})->Unit(benchmark::kMillisecond);

void BM_EnhancedOnly800x300(benchmark::State& state) {
  if (!have_display()) return state.SkipWithError("no X display");
  const Image img = grabbed(800, 300);
  for (auto _ : state) benchmark::DoNotOptimize(qv::display_reader::_preprocess_enhanced_only(img));
}
BENCHMARK(BM_EnhancedOnly800x300)->Unit(benchmark::kMillisecond);

// Both preparations: the enhanced image and the threshold image.
void BM_ChatVariants800x300(benchmark::State& state) {
  if (!have_display()) return state.SkipWithError("no X display");
  const Image img = grabbed(800, 300);
  for (auto _ : state) benchmark::DoNotOptimize(qv::display_reader::preprocess_chat_variants(img));
}
BENCHMARK(BM_ChatVariants800x300)->Unit(benchmark::kMillisecond);

std::unique_ptr<qv::win::OcrFacility>& tesseract() {
  static auto* f = new std::unique_ptr<qv::win::OcrFacility>(
      qv::win::make_tesseract_ocr({.profile_languages = std::vector<std::string>{"tr"}, .tessdata_dir = std::nullopt}));
  return *f;
}

void BM_MakeEngine(benchmark::State& state) {
  qv::win::ScopedOcrOverride scope(*tesseract());
  if (!qv::win::LoadOcrRuntime()) return state.SkipWithError("no Tesseract runtime");
  for (auto _ : state) benchmark::DoNotOptimize(qv::win::OcrEngine::TryCreateFromUserProfileLanguages());
}
BENCHMARK(BM_MakeEngine)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RecogniseEnhanced1600x600(benchmark::State& state) {
  if (!have_display()) return state.SkipWithError("no X display");
  qv::win::ScopedOcrOverride scope(*tesseract());
  const Image enhanced = qv::display_reader::_preprocess_enhanced_only(grabbed(800, 300));
  std::vector<std::string> lines = qv::display_reader::run_windows_ocr(enhanced);  // makes the engine
  if (lines.empty()) return state.SkipWithError("nothing recognised");
  for (auto _ : state) benchmark::DoNotOptimize(lines = qv::display_reader::run_windows_ocr(enhanced));
  state.counters["lines"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_RecogniseEnhanced1600x600)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// A 60-character signature that shares little with the others.
std::string signature(int i) {
  std::string s;
  unsigned x = 2654435761u * static_cast<unsigned>(i + 1);
  while (s.size() < 60) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>('a' + (x >> 16) % 26));
    if (s.size() % 7 == 6) s.push_back(' ');
  }
  return s.substr(0, 60);
}

// The history holds 60 signatures of 60 characters; `anagrams` makes each one a shuffle of the
// probe, so the cheap bound lets every one of the 40 similarity ratios run (the worst case).
void seen_rule(benchmark::State& state, bool anagrams) {
  const std::string probe = signature(1000);
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i) {
    std::string sig = signature(i);
    if (anagrams) {
      sig = probe;
      std::mt19937 rng(static_cast<unsigned>(i));
      std::shuffle(sig.begin(), sig.end(), rng);
    }
    lines.push_back("[ALL] Nova: " + sig);
  }
  ScreenChatOcrReader reader([&](const Image&) { return lines; }, [](const qv::CaptureRegion&) {
    return std::optional<Image>(Image{24, 16, 1, std::vector<uint8_t>(384)});
  });
  const auto fresh = reader.scan_region(rect(0, 0, 24, 16), {.force_all = false, .max_lines = 60});
  state.counters["history"] = static_cast<double>(fresh.size());
  for (auto _ : state) benchmark::DoNotOptimize(reader._is_seen_fuzzy(probe));
}

void BM_SeenRulePerLine(benchmark::State& state) { seen_rule(state, false); }
BENCHMARK(BM_SeenRulePerLine)->Unit(benchmark::kMicrosecond);

void BM_SeenRulePerLineAllRatios(benchmark::State& state) { seen_rule(state, true); }
BENCHMARK(BM_SeenRulePerLineAllRatios)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
