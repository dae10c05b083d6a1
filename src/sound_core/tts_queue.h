#pragma once
// The serial speech-playback queue: every spoken line of the client runs on one worker thread
// ("qv-tts-serial-worker", started by the first job, never stopped), strictly one after
// another with a 0.1 s pause while more wait. An ordinary job keeps at most four waiting (the
// next due are dropped first); a priority job goes to the front and cuts the queue back to
// itself and the one due next; a priority job that waited more than 7.0 s is skipped.
//
// The process-wide queue runs over the module's queue state and the process clock; tests build
// their own queue over a clock of their own. A queue is never destroyed once its worker runs.
#include <functional>

#include "common/clock.h"
#include "sound_core/audio_tables.h"

namespace qv::sound_core {

class TtsSerialQueue {
 public:
  // `clock` and `state` must outlive the worker, that is, the process.
  TtsSerialQueue(Clock& clock, detail::TtsQueueState& state);
  TtsSerialQueue(const TtsSerialQueue&) = delete;
  TtsSerialQueue& operator=(const TtsSerialQueue&) = delete;

  // Queues `job`; starts the worker on first use. An error starting the worker reaches the
  // caller, the job stays queued and the next enqueue tries again.
  void _enqueue_tts_job(std::function<void()> job, bool priority_latest = false);
  // True once nothing waits and nothing runs; false when `timeout` (at least 0.05 s) ran out.
  bool wait_tts_queue_idle(double timeout = 5.0);
  // The worker's body; never returns.
  [[noreturn]] void _tts_queue_worker_loop();

 private:
  Clock& clock_;
  detail::TtsQueueState& state_;
};

// The process-wide queue (module queue state, process clock). Never destroyed.
TtsSerialQueue& tts_serial_queue();

void _enqueue_tts_job(std::function<void()> job, bool priority_latest = false);
bool wait_tts_queue_idle(double timeout = 5.0);

}  // namespace qv::sound_core
