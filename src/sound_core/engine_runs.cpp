// Run control of hands-free listening and teammate loopback: their flags, run ids and worker
// threads. A worker belongs to one run and acts only while that run is current; a stop
// raises the id, so a worker that outlives its stop's wait never touches a newer run.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "common/clock.h"
#include "sound_core/capture_engine.h"
#include "sound_core/facilities.h"

namespace qv::sound_core {
namespace {

// One kind of run: its flag, id and worker handle, which change under its lock.
struct Run {
  std::atomic<bool>& running;
  std::atomic<int64_t>& run_id;
  DaemonHandle& worker;
  std::mutex& lock;
  WaitingQueue& waiting;  // the worker's wait, woken by a stop
};

// Makes a new run current and starts its worker with the run's id; the caller holds the run's
// lock. A worker that fails to start leaves the flag down (the id stays raised), since no
// worker will ever clear it and a later start must start afresh.
void start_run(const Run& run, const LiveAudioCaptureEngine::Spawner& spawn, const std::string& name,
               std::function<void(int64_t)> body) {
  const int64_t run_id = run.run_id.fetch_add(1) + 1;
  run.running.store(true);
  try {
    run.worker = spawn(name, [body = std::move(body), run_id] { body(run_id); });
  } catch (...) {
    run.running.store(false);
    throw;
  }
}

// Ends the current run, wakes its worker and waits up to `seconds` for it, unless the worker is
// absent, already finished or the calling thread.
void stop_run(const Run& run, double seconds) {
  DaemonHandle worker;
  {
    std::lock_guard<std::mutex> lock(run.lock);
    run.running.store(false);
    run.run_id.fetch_add(1);
    worker = std::move(run.worker);
    run.worker = DaemonHandle();
  }
  run.waiting.wake();
  if (!worker.valid() || !worker.alive() || worker.is_current_thread()) return;
  worker.wait_for(seconds);
}

}  // namespace

// --- hands-free listening ---

bool LiveAudioCaptureEngine::start_mic_vad() {
  std::lock_guard<std::mutex> mode(_mode_lock);
  if (_mic_vad_running.load()) return true;
  if (!facility_handles().portaudio) {
    _emit_status(std::string(kMicDriverMissingStatus));
    return false;
  }
  if (_mic_active.load()) stop_mic_capture();
  _mic_vad_last_speech_mono.store(monotonic_now());
  std::shared_ptr<LiveAudioCaptureEngine> self = shared_from_this();
  std::lock_guard<std::mutex> lock(_mic_vad_lock);
  start_run(Run{_mic_vad_running, _mic_vad_run_id, _mic_vad_thread, _mic_vad_lock, _mic_vad_waiting}, _spawn,
            "qv-mic-vad", [self](int64_t run_id) { self->_mic_vad_worker(run_id); });
  return true;
}

void LiveAudioCaptureEngine::stop_mic_vad() {
  stop_run(Run{_mic_vad_running, _mic_vad_run_id, _mic_vad_thread, _mic_vad_lock, _mic_vad_waiting}, 1.5);
  _emit_mic_level(0.0, false);
  _emit_status("Mikrofon VAD: Durduruldu");
}

bool LiveAudioCaptureEngine::_mic_vad_run_current(int64_t run_id) const {
  return _mic_vad_running.load() && _mic_vad_run_id.load() == run_id;
}

void LiveAudioCaptureEngine::_end_mic_vad_run(int64_t run_id) {
  {
    std::lock_guard<std::mutex> lock(_mic_vad_lock);
    if (_mic_vad_run_id.load() != run_id) return;  // superseded: the newer run owns flag and level
    _mic_vad_running.store(false);
  }
  _emit_mic_level(0.0, false);
}

// --- teammate loopback ---

bool LiveAudioCaptureEngine::start_loopback(std::optional<double> rms_threshold) {
  std::shared_ptr<LiveAudioCaptureEngine> self = shared_from_this();
  std::lock_guard<std::mutex> lock(_loopback_lock);
  if (_loopback_running.load()) return true;
  _last_user_activity_mono.store(monotonic_now());
  _continuous_voiced_sec.store(0.0);
  _set_last_auto_pause_reason(std::string());
  const double threshold = rms_threshold ? *rms_threshold : _loopback_rms_threshold.load();
  start_run(Run{_loopback_running, _loopback_run_id, _loopback_thread, _loopback_lock, _loopback_waiting}, _spawn, "",
            [self, threshold](int64_t run_id) { self->_loopback_worker(threshold, run_id); });
  return true;
}

void LiveAudioCaptureEngine::stop_loopback() {
  stop_run(Run{_loopback_running, _loopback_run_id, _loopback_thread, _loopback_lock, _loopback_waiting}, 0.35);
  _emit_status("Oyun Sesi (Loopback): Durduruldu");
}

bool LiveAudioCaptureEngine::_loopback_run_current(std::optional<int64_t> run_id) const {
  if (!_loopback_running.load()) return false;
  return !run_id || _loopback_run_id.load() == *run_id;
}

}  // namespace qv::sound_core
