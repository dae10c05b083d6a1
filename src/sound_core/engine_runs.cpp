// Run control of hands-free listening and teammate loopback: their flags, run ids and worker
// threads. A worker belongs to one run and acts only while that run is current; a stop
// raises the id, so a worker that outlives its stop's wait never touches a newer run.
#include "common/clock.h"
#include "sound_core/capture_engine.h"
#include "sound_core/facilities.h"

namespace qv::sound_core {
namespace {

// Waits for a stopped worker unless it is absent, already finished or the calling thread.
void wait_for_worker(const DaemonHandle& worker, double seconds) {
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
  const int64_t run_id = _mic_vad_run_id.fetch_add(1) + 1;
  _mic_vad_running.store(true);
  try {
    _mic_vad_thread = _spawn("qv-mic-vad", [self, run_id] { self->_mic_vad_worker(run_id); });
  } catch (...) {
    // No worker will ever clear the flag, so a later start must not find it set.
    _mic_vad_running.store(false);
    throw;
  }
  return true;
}

void LiveAudioCaptureEngine::stop_mic_vad() {
  DaemonHandle worker;
  {
    std::lock_guard<std::mutex> lock(_mic_vad_lock);
    _mic_vad_running.store(false);
    _mic_vad_run_id.fetch_add(1);
    worker = std::move(_mic_vad_thread);
    _mic_vad_thread = DaemonHandle();
  }
  _mic_vad_waiting.wake();
  wait_for_worker(worker, 1.5);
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
  const int64_t run_id = _loopback_run_id.fetch_add(1) + 1;
  _loopback_running.store(true);
  const double threshold = rms_threshold ? *rms_threshold : _loopback_rms_threshold.load();
  try {
    _loopback_thread = _spawn("", [self, threshold, run_id] { self->_loopback_worker(threshold, run_id); });
  } catch (...) {
    // The id stays raised; only the flag goes back, so a later start starts afresh.
    _loopback_running.store(false);
    throw;
  }
  return true;
}

void LiveAudioCaptureEngine::stop_loopback() {
  DaemonHandle worker;
  {
    std::lock_guard<std::mutex> lock(_loopback_lock);
    _loopback_running.store(false);
    _loopback_run_id.fetch_add(1);
    worker = std::move(_loopback_thread);
    _loopback_thread = DaemonHandle();
  }
  _loopback_waiting.wake();
  wait_for_worker(worker, 0.35);
  _emit_status("Oyun Sesi (Loopback): Durduruldu");
}

bool LiveAudioCaptureEngine::_loopback_run_current(std::optional<int64_t> run_id) const {
  if (!_loopback_running.load()) return false;
  return !run_id || _loopback_run_id.load() == *run_id;
}

}  // namespace qv::sound_core
