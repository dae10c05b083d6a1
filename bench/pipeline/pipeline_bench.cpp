// The translation run's own cost and the filters'. The run goes over the server route to an
// in-process fake on 127.0.0.1 that answers at once; what the fake's handler spends is taken
// off each sample, so the figures are the client's work (settings, request, signing, HTTP,
// reply, filters, delivery, snapshot). QA logging is off; keys live in an in-memory store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "main_shell/bridge.h"
#include "main_shell/text_filters.h"
#include "platform/credman.h"
#include "support/fake_bridge_ports.h"
#include "support/fake_credman.h"
#include "support/fake_http_server.h"

namespace ms = qv::main_shell;
using P = qv::test::BridgeTestPeer;
using Clock = std::chrono::steady_clock;

namespace {

struct ServerRouteBench {
  ServerRouteBench() {
    unsetenv("QV_QA_LOG_FILE");
    server.on("POST", "/api/v2/translate", [this](const qv::test::RecordedRequest&, httplib::Response& res) {
      const auto t0 = Clock::now();
      res.status = 200;
      res.set_content(R"({"transcript": "arkanda biri var", "translated_text": "someone is behind you", )"
                      R"("stt_meta": {"model": "w3"}, "remaining_speech_seconds": 5400})",
                      "application/json");
      handler_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
    });
    auto options = home.options();
    options.server_url = server.url("");
    options.cred_store = std::make_shared<qv::own_keys::WindowsCredentialStore>();
    bridge = home.make(options);
    P::session_token(*bridge).store("bench-session-token");
  }
  ~ServerRouteBench() { bridge->shutdown(); }

  qv::test::FakeCredentialFacility credentials;
  qv::win::ScopedCredentialOverride use_credentials{credentials};
  qv::test::FakeHttpServer server;
  std::atomic<long long> handler_ns{0};
  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
};

// 4 s of 16 kHz mono PCM16 (a low tone) as WAV.
std::string utterance_wav() {
  const uint32_t samples = 4 * 16000, data = samples * 2;
  std::string wav = "RIFF";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](uint16_t v) {
    wav.push_back(static_cast<char>(v & 0xff));
    wav.push_back(static_cast<char>(v >> 8));
  };
  u32(36 + data);
  wav += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
  wav += "data";
  u32(data);
  for (uint32_t i = 0; i < samples; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>((i % 80) * 200 - 8000)));
  return wav;
}

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[micros.size() * 95 / 100];
}

void run_server_route(benchmark::State& state, const std::optional<std::string>& text,
                      const std::optional<std::string>& audio) {
  ServerRouteBench bench;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(bench.bridge->_run_ai_pipeline("SEN", text, audio));
    const double run_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    const double own = (run_ns - static_cast<double>(bench.handler_ns.load())) / 1e9;
    state.SetIterationTime(own);
    micros.push_back(own * 1e6);
  }
  report_percentiles(state, micros);
}

void BM_RunServerRouteTextLine(benchmark::State& state) { run_server_route(state, std::string("arkanda biri var"), {}); }
BENCHMARK(BM_RunServerRouteTextLine)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RunServerRouteUtterance4s(benchmark::State& state) { run_server_route(state, {}, utterance_wav()); }
BENCHMARK(BM_RunServerRouteUtterance4s)->UseManualTime()->Unit(benchmark::kMicrosecond);

// An 80-code-point chat line with Turkish letters, punctuation and a badge.
const std::string kLine80 = "[TEAM] Kaptan_01: şurada iki kişi var, arkadan dolaşıyorlar! dikkat edin lütfen!!";

void BM_FilterHallucination(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ms::_is_whisper_hallucination_text(kLine80));
}
BENCHMARK(BM_FilterHallucination)->Unit(benchmark::kMicrosecond);

void BM_FilterOwnInterface(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ms::_is_own_ui_ocr_noise(kLine80));
}
BENCHMARK(BM_FilterOwnInterface)->Unit(benchmark::kMicrosecond);

void BM_FilterAlreadyTarget(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ms::_is_already_target_language(kLine80, "tr"));
}
BENCHMARK(BM_FilterAlreadyTarget)->Unit(benchmark::kMicrosecond);

void BM_FilterUnchanged80(benchmark::State& state) {
  const std::string translated = "[TEAM] Kaptan_01: there are two over there, they are flanking! careful please!!";
  for (auto _ : state) benchmark::DoNotOptimize(ms::_is_same_lang_or_unchanged_translation(kLine80, translated));
}
BENCHMARK(BM_FilterUnchanged80)->Unit(benchmark::kMicrosecond);

// The same test on a spoken line and its translation: no badge, speaker or colon.
void BM_FilterUnchangedSpoken80(benchmark::State& state) {
  const std::string source = "şurada iki kişi var arkadan dolaşıyorlar dikkat edin lütfen hemen geri çekilin!!";
  const std::string translated = "there are two people over there, they are flanking, be careful, fall back now!!!";
  for (auto _ : state) benchmark::DoNotOptimize(ms::_is_same_lang_or_unchanged_translation(source, translated));
}
BENCHMARK(BM_FilterUnchangedSpoken80)->Unit(benchmark::kMicrosecond);

// The unchanged test at the popular-element rule's edge (199) and past it (400): a source and a
// translation of that many code points that differ in a few words.
void BM_FilterUnchangedLong(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::string source, translated;
  const char* words[] = {"rush", "site", "left", "push", "wait", "door", "hold", "plant"};
  for (size_t i = 0; source.size() < n || translated.size() < n; ++i) {
    source += words[i % 8];
    translated += (i % 5 == 0) ? "gel" : words[i % 8];
    source += ' ';
    translated += ' ';
  }
  source.resize(n);
  translated.resize(n);
  for (auto _ : state) benchmark::DoNotOptimize(ms::_is_same_lang_or_unchanged_translation(source, translated));
}
BENCHMARK(BM_FilterUnchangedLong)->Arg(199)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
