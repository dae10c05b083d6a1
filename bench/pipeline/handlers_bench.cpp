// What the capture engine's threads pay inside the bridge's handlers, and what a push-to-talk
// press costs before the engine is asked to open the microphone. A fake game window is in front
// (needs an X display, e.g. Xvfb), the QA log is on, QA clips are off and the engine is the fake
// port.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "main_shell/bridge.h"
#include "sound_core/wav.h"
#include "support/fake_bridge_ports.h"
#include "support/fake_x11_client.h"

namespace ms = qv::main_shell;
using P = qv::test::BridgeTestPeer;
using Steady = std::chrono::steady_clock;

namespace {

std::unique_ptr<qv::test::FakeX11Client> focused_game() {
  qv::test::FakeX11ClientOptions o;
  o.title = "VALORANT";
  o.exe_name = "VALORANT-Win64-Shipping";
  auto game = std::make_unique<qv::test::FakeX11Client>(o);
  qv::test::wait_until_focused(*game);
  return game;
}

// A page that takes every script and keeps none.
class NullPage : public qv::webview_host::ScriptSink {
 public:
  void evaluate_js(const std::string&) override {}
  qv::webview_host::LoadedEvent& loaded_event() override { return loaded_; }
  void minimize() override {}
  void destroy() override {}

 private:
  qv::webview_host::LoadedEvent loaded_;
};

struct HandlerBench {
  HandlerBench() {
    qa_dir = (std::filesystem::temp_directory_path() / ("qv-handlers-bench-" + std::to_string(getpid()))).string();
    setenv("QV_QA_LOG_FILE", (qa_dir + "/events.jsonl").c_str(), 1);
    unsetenv("QV_QA_SAVE_AUDIO_DIR");
    auto options = home.options();
    options.server_url = "http://127.0.0.1:9";  // no job reaches it: see the settings below
    options.enable_hotkeys = false;
    bridge = home.make(options);
    bridge->attach_window(std::make_shared<NullPage>());
    P::session_token(*bridge).store("bench-session-token");
    P::voice_consent_accepted(*bridge).store(true);
    std::lock_guard<std::recursive_mutex> lock(P::_config_lock(*bridge));
    qv::json cfg = *P::config_data(*bridge).get();
    cfg["mic_activation_mode"] = "ptt";
    cfg["live_voice_caption_enabled"] = false;  // the clip is measured and recorded, then left
    cfg["game_profile"] = "Valorant";
    P::config_data(*bridge).store(cfg);
  }
  ~HandlerBench() {
    bridge->shutdown();
    unsetenv("QV_QA_LOG_FILE");
    std::filesystem::remove_all(qa_dir);
  }

  std::string qa_dir;
  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
};

// 4.2 s of 48 kHz mono speech-band sound (two tones and a little noise) as WAV.
std::string teammate_clip() {
  const int rate = 48000, n = static_cast<int>(4.2 * rate);
  std::string pcm;
  unsigned seed = 7;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    const double t = static_cast<double>(i) / rate;
    const double v = 0.25 * std::sin(2 * M_PI * 440 * t) + 0.15 * std::sin(2 * M_PI * 1250 * t) +
                     0.02 * (static_cast<double>((seed >> 16) & 0x7fff) / 16384.0 - 1.0);
    const auto s = static_cast<int16_t>(std::lround(v * 32767));
    pcm.push_back(static_cast<char>(s & 0xff));
    pcm.push_back(static_cast<char>((s >> 8) & 0xff));
  }
  return qv::sound_core::pcm16_to_wav_bytes(pcm, rate);
}

void report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_LoopbackUtterance42s(benchmark::State& state) {
  auto game = focused_game();
  HandlerBench bench;
  const std::string clip = teammate_clip();
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Steady::now();
    bench.bridge->_on_loopback_utterance(clip, 4.2);
    const double s = std::chrono::duration<double>(Steady::now() - t0).count();
    state.SetIterationTime(s);
    micros.push_back(s * 1e6);
  }
  report(state, micros);
}
BENCHMARK(BM_LoopbackUtterance42s)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MicLevel(benchmark::State& state) {
  HandlerBench bench;
  double level = 0.0;
  for (auto _ : state) {
    bench.bridge->_on_mic_level(level, true);
    level = level >= 100.0 ? 0.0 : level + 0.7;
  }
}
BENCHMARK(BM_MicLevel)->Unit(benchmark::kMicrosecond);

void BM_PttDownToStartMicCapture(benchmark::State& state) {
  auto game = focused_game();
  HandlerBench bench;
  auto engine = bench.home.fakes.engine;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Steady::now();
    bench.bridge->ptt_down();
    const double s = std::chrono::duration<double>(Steady::now() - t0).count();
    state.SetIterationTime(s);
    micros.push_back(s * 1e6);
    state.PauseTiming();
    engine->mic_active_flag.store(false);
    state.ResumeTiming();
  }
  report(state, micros);
}
BENCHMARK(BM_PttDownToStartMicCapture)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The fake X client is this program started again; it never reaches the benchmarks.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
