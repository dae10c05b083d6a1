// The capture workers: the per-block work of hands-free listening, the per-chunk work of the
// teammate loopback (mix-down, segmenter, guard), and on the sound server the idle per-process
// worker's CPU, speech end to utterance through the per-process capture, how fast a stopped
// worker is gone, and shutdown with every worker blocked. The server benchmarks skip themselves
// without PULSE_SERVER (scripts/bench sets it).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "playback_tap/playback_tap_stream.h"
#include "common/daemon.h"
#include "relay_kit/ring_buffer.h"
#include "sound_core/capture_engine.h"
#include "sound_core/engine_loopback_steps.h"
#include "sound_core/pcm16.h"
#include "sound_core/segmenter.h"
#include "support/child_process.h"
#include "support/fake_audio_backend.h"
#include "support/pulse_players.h"

namespace {

using namespace qv::sound_core;
using SteadyClock = std::chrono::steady_clock;

std::string sine_pcm(double freq, double rate, size_t n, int channels, double amp = 3000) {
  std::string out;
  out.reserve(n * 2 * static_cast<size_t>(channels));
  for (size_t i = 0; i < n; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freq * static_cast<double>(i) / rate + 0.3)));
    for (int c = 0; c < channels; ++c) {
      out.push_back(static_cast<char>(v & 0xFF));
      out.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
  }
  return out;
}

std::shared_ptr<LiveAudioCaptureEngine> plain_engine(LiveAudioCaptureEngine::Options o = {}) {
  o.ring_buffer = std::make_shared<qv::relay_kit::AudioRingBuffer>();
  return LiveAudioCaptureEngine::create(std::move(o));
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// One 40 ms block as the hands-free worker handles it: level, echo-gate test, segmenter step.
void BM_HandsFreeBlock40ms(benchmark::State& state) {
  const auto rate = static_cast<double>(state.range(0));
  auto engine = plain_engine();
  UtteranceSegmenterOptions o;
  o.sample_rate = rate;
  o.rms_threshold = 95.0;
  o.silence_timeout_sec = 1.2;
  o.max_utterance_sec = 10.0;
  o.chunk_sec = 0.04;
  o.min_speech_sec = 0.25;
  o.min_total_sec = 0.38;
  UtteranceSegmenter segmenter(o);
  const std::string block = sine_pcm(440, rate, static_cast<size_t>(rate * 0.04), 1);
  for (auto _ : state) {
    const double rms = compute_pcm16_rms(block);
    const bool gated = engine->is_tts_gate_active();
    benchmark::DoNotOptimize(std::min(100.0, rms / 1800.0 * 100.0));
    segmenter.rms_threshold = 95.0;
    segmenter.silence_timeout_sec = 1.2;
    benchmark::DoNotOptimize(segmenter.process_chunk(block, 0.04, gated));
  }
}
BENCHMARK(BM_HandsFreeBlock40ms)->ArgName("rate")->Arg(16000)->Arg(48000)->Unit(benchmark::kMicrosecond);

// One 4096-frame 48 kHz stereo chunk of the loopback source path: mix-down, segmenter step, guard.
void BM_LoopbackChunk4096Stereo48k(benchmark::State& state) {
  auto engine = plain_engine();
  const double chunk_sec = 4096.0 / 48000.0;
  UtteranceSegmenter segmenter = detail::make_loopback_segmenter(48000, 135.0, chunk_sec, 1.2);
  const std::string chunk = sine_pcm(750, 48000, 4096, 2);
  for (auto _ : state) {
    const std::string mono = detail::mix_down_to_mono(chunk, 2);
    detail::apply_loopback_settings(segmenter, 135.0, 1.2);
    const SegmentStepResult r = segmenter.process_chunk(mono, chunk_sec, engine->is_tts_gate_active());
    benchmark::DoNotOptimize(engine->check_loopback_guard(r.voiced, chunk_sec));
  }
}
BENCHMARK(BM_LoopbackChunk4096Stereo48k)->Unit(benchmark::kMicrosecond);

// The mix-down alone, the part of the chunk's work that is the worker's own.
void BM_MixDown4096Stereo(benchmark::State& state) {
  const std::string chunk = sine_pcm(750, 48000, 4096, 2);
  for (auto _ : state) benchmark::DoNotOptimize(detail::mix_down_to_mono(chunk, 2));
}
BENCHMARK(BM_MixDown4096Stereo)->Unit(benchmark::kMicrosecond);

// ---- on the sound server ----

bool have_server(benchmark::State& state) {
  if (std::getenv("PULSE_SERVER") && qv::playback_tap::is_playback_tap_supported()) return true;
  state.SkipWithError("no sound server (PULSE_SERVER unset)");
  return false;
}

double process_cpu_sec() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool wait_until(const std::function<bool()>& done, double seconds) {
  const auto end = SteadyClock::now() + std::chrono::duration<double>(seconds);
  while (!done() && SteadyClock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// The per-process worker with nothing playing, over 5 s: this process's CPU share.
void BM_PerProcessWorkerIdleCpu(benchmark::State& state) {
  if (!have_server(state)) return;
  auto engine = plain_engine();
  engine->start_loopback();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the activation
  double share = 0;
  for (auto _ : state) {
    const double cpu0 = process_cpu_sec();
    const auto t0 = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    share = (process_cpu_sec() - cpu0) / std::chrono::duration<double>(SteadyClock::now() - t0).count();
  }
  engine->stop_loopback();
  state.counters["cpu_percent"] = share * 100;
}
BENCHMARK(BM_PerProcessWorkerIdleCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

std::string speech_clip() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / ("qv-bench-speech-" + std::to_string(getpid()) + ".wav")).string();
    qv::test::run_program({"espeak-ng", "-w", p, "Enemy spotted near the bridge"});
    return p;
  }();
  return path;
}

// Seconds from the start of a WAV clip to its last sample above 1 % of full scale.
double speech_end_in(const std::string& wav) {
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  if (!f) return 0.0;
  std::vector<short> v(static_cast<size_t>(info.frames * info.channels));
  sf_read_short(f, v.data(), static_cast<sf_count_t>(v.size()));
  sf_close(f);
  size_t last = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (std::abs(static_cast<int>(v[i])) > 328) last = i;
  }
  return static_cast<double>(last / static_cast<size_t>(info.channels)) / info.samplerate;
}

// A player outside our tree speaks into qv_game; from the end of its speech to the utterance
// reaching on_loopback_utterance through the per-process capture. The end is taken as the
// player's start (when it is found running) plus where the speech ends in the clip, so the
// player's own start-up counts into the figure.
void BM_PerProcessSpeechEndToUtterance(benchmark::State& state) {
  if (!have_server(state)) return;
  qv::test::SinkPrimer primer("qv_game");
  primer.wait_flowing();
  std::mutex mu;
  std::vector<SteadyClock::time_point> heard;
  LiveAudioCaptureEngine::Options o;
  o.on_loopback_utterance = [&](const std::string&, double) {
    std::lock_guard<std::mutex> lock(mu);
    heard.push_back(SteadyClock::now());
  };
  auto engine = plain_engine(std::move(o));
  engine->start_loopback();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string clip = speech_clip();
  const auto speech_end = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(speech_end_in(clip)));
  std::vector<double> ms;
  for (auto _ : state) {
    size_t before = 0;
    {
      std::lock_guard<std::mutex> lock(mu);
      before = heard.size();
    }
    qv::test::Players players;
    const pid_t p = players.detached("qv_game", clip);
    const auto started = SteadyClock::now();
    if (p <= 0) {
      state.SkipWithError("no player");
      break;
    }
    if (!wait_until(
            [&] {
              std::lock_guard<std::mutex> lock(mu);
              return heard.size() > before;
            },
            10.0)) {
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      ms.push_back(std::chrono::duration<double, std::milli>(heard[before] - (started + speech_end)).count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the clip's tail plays out
  }
  engine->stop_loopback();
  if (ms.empty()) {
    state.SkipWithError("nothing was heard");
    return;
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p95_ms"] = percentile(ms, 0.95);
  state.counters["heard"] = static_cast<double>(ms.size());
}
BENCHMARK(BM_PerProcessSpeechEndToUtterance)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// stop_loopback until the worker thread has ended: range 0 the game sink's monitor, 1 per-process.
void BM_StopLoopbackUntilWorkerGone(benchmark::State& state) {
  if (!have_server(state)) return;
  auto engine = plain_engine();
  if (state.range(0) == 0) {
    auto inst = loopback_binding().create_instance();
    for (const auto& s : inst->loopback_devices()) {
      if (s.source_name == "qv_game.monitor") engine->configure_devices(std::nullopt, static_cast<int>(s.index));
    }
  }
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    engine->start_loopback();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stream is open and read
    state.ResumeTiming();
    const auto t0 = SteadyClock::now();
    engine->stop_loopback();
    // stop_loopback waits for the worker (up to 0.35 s); the figure is that wait.
    ms.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["max_ms"] = percentile(ms, 1.0);
}
BENCHMARK(BM_StopLoopbackUntilWorkerGone)
    ->ArgName("per_process")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// shutdown while the hotkey dispatcher, the hands-free worker and the loopback worker are each
// stuck in a callback that never returns in time (the fake backend and binding feed them).
void BM_ShutdownWithEveryWorkerBlocked(benchmark::State& state) {
  // Never destroyed: the released workers still end on them after the benchmark returns.
  static auto& backend = *new qv::test::FakeAudioBackend;
  static auto& binding = *new qv::test::FakeLoopbackBinding;
  backend.devices_list = {qv::test::FakeAudioDevice{}};
  LoopbackSource monitor;
  monitor.name = "Bench Monitor";
  monitor.source_name = "bench.monitor";
  monitor.sample_rate = 48000;
  monitor.channels = 2;
  binding.sources = {monitor};
  ScopedAudioBackendOverride use_backend(backend);
  ScopedLoopbackBindingOverride use_binding(binding);
  const std::string voice16 = sine_pcm(1000, 16000, 640, 1);
  const std::string quiet16(1280, '\0');
  const std::string voice48 = sine_pcm(750, 48000, 4096, 2);
  const std::string quiet48(4096 * 4, '\0');
  std::vector<double> seconds;
  for (auto _ : state) {
    state.PauseTiming();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::atomic<int> blocked{0};
    auto block = [released, &blocked](const std::string&, double) {
      blocked.fetch_add(1);
      released.wait_for(std::chrono::seconds(10));
    };
    LiveAudioCaptureEngine::Options o;
    o.on_mic_utterance = block;
    o.on_loopback_utterance = block;
    auto engine = plain_engine(std::move(o));
    engine->configure_devices(std::nullopt, 0);  // the fake monitor, even where per-process capture works
    engine->start_mic_vad();
    engine->start_loopback();
    engine->_ensure_hotkey_worker();
    engine->_enqueue_hotkey_cb([released] { released.wait_for(std::chrono::seconds(10)); });
    if (!wait_until([&] { return backend.last_stream() && backend.last_stream()->running() && binding.last_capture() &&
                                 binding.last_capture()->running(); },
                    5.0)) {
      state.SkipWithError("the workers did not open their streams");
      release->set_value();
      break;
    }
    for (int i = 0; i < 20; ++i) backend.last_stream()->deliver(voice16);
    for (int i = 0; i < 40; ++i) backend.last_stream()->deliver(quiet16);
    for (int i = 0; i < 12; ++i) binding.last_capture()->deliver(voice48);
    wait_until([&] { return blocked.load() == 2; }, 10.0);
    state.ResumeTiming();
    const auto t0 = SteadyClock::now();
    engine->shutdown();
    seconds.push_back(std::chrono::duration<double>(SteadyClock::now() - t0).count());
    state.PauseTiming();
    release->set_value();
    wait_until([] {
      for (const auto& n : qv::running_daemon_names()) {
        if (n == "qv-mic-vad" || n.empty()) return false;
      }
      return true;
    }, 5.0);
    state.ResumeTiming();
  }
  state.counters["max_s"] = percentile(seconds, 1.0);
}
BENCHMARK(BM_ShutdownWithEveryWorkerBlocked)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
