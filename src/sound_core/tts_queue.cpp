#include "sound_core/tts_queue.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "common/daemon.h"

namespace qv::sound_core {
namespace {

// The process clock as it is at each call, so a test's clock override reaches the worker too.
class ProcessClock : public Clock {
 public:
  double now() const override { return qv::clock().now(); }
  double wall_time() const override { return qv::clock().wall_time(); }
  void sleep_for(double seconds) override { qv::clock().sleep_for(seconds); }
};

}  // namespace

TtsSerialQueue::TtsSerialQueue(Clock& clock, detail::TtsQueueState& state) : clock_(clock), state_(state) {}

void TtsSerialQueue::_enqueue_tts_job(std::function<void()> job, bool priority_latest) {
  const double now_m = clock_.now();
  std::unique_lock<std::mutex> lock(state_.TTS_QUEUE_LOCK);
  auto& queue = state_.TTS_QUEUE;
  if (priority_latest) {
    queue.push_front(detail::TtsQueueItem{now_m, true, std::move(job)});
    while (queue.size() > static_cast<size_t>(detail::TTS_PRIORITY_MAX_PENDING)) queue.pop_back();
  } else {
    while (queue.size() >= static_cast<size_t>(detail::TTS_QUEUE_MAX_PENDING)) queue.pop_front();
    queue.push_back(detail::TtsQueueItem{now_m, false, std::move(job)});
  }
  if (!state_.TTS_WORKER_STARTED) {
    // The worker waits for this lock before it looks at the queue; a failed start throws with
    // the entry still queued and the flag still clear.
    spawn_daemon("qv-tts-serial-worker", [this] { _tts_queue_worker_loop(); });
    state_.TTS_WORKER_STARTED = true;
  }
  state_.TTS_QUEUE_COND.notify_all();
}

bool TtsSerialQueue::wait_tts_queue_idle(double timeout) {
  const double deadline = clock_.now() + std::max(0.05, timeout);
  std::unique_lock<std::mutex> lock(state_.TTS_QUEUE_LOCK);
  while (!state_.TTS_QUEUE.empty() || state_.TTS_ACTIVE_JOBS > 0) {
    const double rem = deadline - clock_.now();
    if (rem <= 0) return false;
    // A wait that runs its full length means the time is up, whatever the clock says (a test
    // clock stands still while nothing sleeps on it).
    if (state_.TTS_QUEUE_COND.wait_for(lock, std::chrono::duration<double>(rem)) == std::cv_status::timeout &&
        (!state_.TTS_QUEUE.empty() || state_.TTS_ACTIVE_JOBS > 0)) {
      return false;
    }
  }
  return true;
}

void TtsSerialQueue::_tts_queue_worker_loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(state_.TTS_QUEUE_LOCK);
      state_.TTS_QUEUE_COND.wait(lock, [this] { return !state_.TTS_QUEUE.empty(); });
      detail::TtsQueueItem item = std::move(state_.TTS_QUEUE.front());
      state_.TTS_QUEUE.pop_front();
      // Exactly 7.0 s of waiting still plays.
      if (item.is_prio && clock_.now() - item.enqueued_at > detail::TTS_STALE_DROP_SEC) {
        state_.TTS_QUEUE_COND.notify_all();
        continue;
      }
      ++state_.TTS_ACTIVE_JOBS;
      job = std::move(item.job);
    }
    try {
      job();
    } catch (...) {
      // A job reports its own failures; the queue goes on.
    }
    job = nullptr;  // the job's captures go before the next one starts
    bool has_more = false;
    {
      std::lock_guard<std::mutex> lock(state_.TTS_QUEUE_LOCK);
      state_.TTS_ACTIVE_JOBS = std::max<int64_t>(0, state_.TTS_ACTIVE_JOBS - 1);
      has_more = !state_.TTS_QUEUE.empty();
      state_.TTS_QUEUE_COND.notify_all();
    }
    if (has_more) clock_.sleep_for(detail::TTS_BETWEEN_SENTENCES_GAP_SEC);
  }
}

TtsSerialQueue& tts_serial_queue() {
  static auto* clock = new ProcessClock;                                            // never destroyed
  static auto* queue = new TtsSerialQueue(*clock, detail::TTS_QUEUE_STATE());  // the worker outlives exit
  return *queue;
}

void _enqueue_tts_job(std::function<void()> job, bool priority_latest) {
  tts_serial_queue()._enqueue_tts_job(std::move(job), priority_latest);
}

bool wait_tts_queue_idle(double timeout) { return tts_serial_queue().wait_tts_queue_idle(timeout); }

}  // namespace qv::sound_core
