#pragma once
// The background work queue: jobs run one after another, in the order submitted, on one daemon
// thread "qv-worker-queue" that starts with the first submit. A job's failure goes to its error
// callback as text. Destroying the queue while a job runs is safe: the thread keeps the shared
// state alive, drops what is still waiting and ends after that job.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace qv::relay_kit {

using WorkerJob = std::function<void()>;
using WorkerErrorCallback = std::function<void(const std::string& error_text)>;

class CancellableWorkerQueue {
 public:
  CancellableWorkerQueue();
  ~CancellableWorkerQueue();
  CancellableWorkerQueue(const CancellableWorkerQueue&) = delete;
  CancellableWorkerQueue& operator=(const CancellableWorkerQueue&) = delete;

  // Queues the job; false once the queue is shut down (the job is dropped).
  bool submit(WorkerJob job, WorkerErrorCallback on_error = {});
  // Drops the jobs not yet started; answers how many.
  size_t cancel_all();
  // Refuses later jobs, drops the waiting ones and waits up to `timeout` seconds for the running
  // one (not at all when called from a job). True when the thread has ended (or never started).
  bool shutdown(double timeout = 2.0);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::relay_kit
