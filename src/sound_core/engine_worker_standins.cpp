// Least stand-ins of the hands-free and loopback workers until the real ones land (they
// replace this file): they open nothing, wait while their run is current, and end by the
// workers' end rules.
#include <chrono>
#include <mutex>
#include <thread>

#include "sound_core/capture_engine.h"

namespace qv::sound_core {
namespace {
// Real time, not the engine clock: a stand-in must not move a test's fake time.
void short_pause() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
}  // namespace

void LiveAudioCaptureEngine::_mic_vad_worker(int64_t run_id) {
  while (_mic_vad_run_current(run_id)) short_pause();
  _end_mic_vad_run(run_id);
}

void LiveAudioCaptureEngine::_loopback_worker(double /*rms_threshold*/, std::optional<int64_t> run_id) {
  while (_loopback_run_current(run_id)) short_pause();
  // Still the current run (ended on its own): the flag goes down with it. Under the run
  // lock, so a start that raises the id in between keeps its flag.
  std::lock_guard<std::mutex> lock(_loopback_lock);
  if (!run_id || _loopback_run_id.load() == *run_id) _loopback_running.store(false);
}

}  // namespace qv::sound_core
