/*
 * Runs submitted jobs one at a time on a single background thread. The queue object and the thread
 * share one State: submit appends under its mutex and wakes the loop in run, which takes a job out
 * under the lock and runs it unlocked. Closing is one-way; the destructor and shutdown set the
 * flag, empty the queue and wake the thread so that it can end.
 */
#include "relay_kit/worker_queue.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "common/daemon.h"
#include "relay_kit/redaction.h"

namespace qv::relay_kit {

struct CancellableWorkerQueue::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::pair<WorkerJob, WorkerErrorCallback>> jobs;
  bool closed = false;
  bool started = false;
  DaemonHandle thread;  // written once under `mutex`, before `started` is read true elsewhere
};

namespace {

// Redaction applies only to the stderr fallback; a callback receives the text as it was thrown.
void report(const WorkerErrorCallback& on_error, const std::string& text) {
  if (!on_error) {
    std::fprintf(stderr, "qv-worker-queue: job failed: %s\n", redact_diagnostic_text(text).c_str());
    return;
  }
  try {
    on_error(text);
  } catch (...) {
    // An error callback that fails has nobody left to tell.
  }
}

void run(const std::shared_ptr<CancellableWorkerQueue::State>& s) {
  for (;;) {
    // Declared inside the loop so that a finished job and its captures are destroyed before the
    // next wait, with the lock not held.
    std::pair<WorkerJob, WorkerErrorCallback> item;
    {
      std::unique_lock<std::mutex> lock(s->mutex);
      // The predicate is tested under the lock before sleeping, so a submit or close that came
      // earlier is not missed.
      s->wake.wait(lock, [&] { return s->closed || !s->jobs.empty(); });
      if (s->jobs.empty()) return;  // closed and drained
      item = std::move(s->jobs.front());
      s->jobs.pop_front();
    }
    try {
      item.first();
    } catch (const std::exception& e) {
      report(item.second, e.what());
    } catch (...) {
      report(item.second, "unknown error");
    }
  }
}

}  // namespace

CancellableWorkerQueue::CancellableWorkerQueue() : state_(std::make_shared<State>()) {}

// Dropped jobs are destroyed outside the lock: their captures may hold anything, even the queue.
CancellableWorkerQueue::~CancellableWorkerQueue() {
  // Must be declared before the lock guard: locals are destroyed in reverse order, so the mutex is
  // released first and the jobs die after it.
  decltype(state_->jobs) dropped;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->closed = true;
  dropped.swap(state_->jobs);
  state_->wake.notify_all();
}

bool CancellableWorkerQueue::submit(WorkerJob job, WorkerErrorCallback on_error) {
  if (!job) throw std::invalid_argument("submit needs a job");
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->closed) return false;
  state_->jobs.emplace_back(std::move(job), std::move(on_error));
  if (!state_->started) {
    state_->started = true;
    // The thread captures the state and not the queue object, which may be gone while a job still
    // runs.
    std::shared_ptr<State> s = state_;
    state_->thread = spawn_daemon("qv-worker-queue", [s] { run(s); });
  }
  state_->wake.notify_one();
  return true;
}

size_t CancellableWorkerQueue::cancel_all() {
  decltype(state_->jobs) dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    dropped.swap(state_->jobs);
  }
  return dropped.size();
}

bool CancellableWorkerQueue::shutdown(double timeout) {
  // The handle is copied out so the wait happens without the mutex; run needs that mutex to see
  // the closed flag and return.
  DaemonHandle thread;
  decltype(state_->jobs) dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->jobs);
    state_->wake.notify_all();
    if (!state_->started) return true;
    thread = state_->thread;
  }
  // A job that shuts down its own queue would otherwise wait for itself.
  if (thread.is_current_thread()) return false;
  return thread.wait_for(timeout < 0 ? 0.0 : timeout);
}

}  // namespace qv::relay_kit
