/*
 * Runs functions on detached threads and lets callers watch them through a State shared by the
 * handles, the thread and a global registry. spawn_daemon lists the state and then starts the
 * thread; run_daemon names the thread, runs the body, unlists the state, and lastly clears `alive`
 * and wakes the waiters. So by the time a daemon counts as finished, its registry entry is already
 * gone. A thread-local pointer tells a thread which daemon it is.
 */
#include "common/daemon.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qv {

struct DaemonHandle::State {
  explicit State(std::string n) : name(std::move(n)) {}
  const std::string name;
  // True from construction, so a handle reads as alive even before its thread has been scheduled.
  std::atomic<bool> alive{true};
  std::mutex mutex;
  std::condition_variable finished;
};

namespace {

// Linux keeps 15 bytes of a thread name (plus the terminator).
constexpr size_t kOsNameBytes = 15;

// The registry outlives static destruction: a daemon still running at exit removes itself
// from it, so it must never be destroyed.
std::mutex& registry_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
// Running daemons in start order; shared_ptrs keep the names valid while listed.
std::list<std::shared_ptr<DaemonHandle::State>>& registry() {
  static auto* r = new std::list<std::shared_ptr<DaemonHandle::State>>;
  return *r;
}

// Not an owner: the state held by the thread's own lambda outlives run_daemon, which resets this
// at its end.
thread_local const DaemonHandle::State* tls_current = nullptr;

void report_uncaught(const std::string& name, const char* what) {
  // One fprintf call, so lines of two dying threads do not interleave.
  std::fprintf(stderr, "Exception in thread %s: %s\n", name.c_str(), what);
  std::fflush(stderr);
}

void run_daemon(const std::shared_ptr<DaemonHandle::State>& state, const std::function<void()>& fn) {
  tls_current = state.get();
  if (!state->name.empty()) {
    // pthread_setname_np rejects a longer name outright instead of cutting it, hence the substr.
    pthread_setname_np(pthread_self(), state->name.substr(0, kOsNameBytes).c_str());
  }
  try {
    // An exception leaving a thread's function would terminate the whole process, so both handlers
    // below are needed.
    fn();
  } catch (const std::exception& e) {
    report_uncaught(state->name, e.what());
  } catch (...) {
    report_uncaught(state->name, "unknown exception");
  }
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    registry().remove(state);
  }
  {
    // Changed under the mutex that wait_for holds while testing `alive`; otherwise the
    // notification could fall between a waiter's test and its sleep and be lost.
    std::lock_guard<std::mutex> lock(state->mutex);
    state->alive.store(false);
  }
  state->finished.notify_all();
  tls_current = nullptr;
}

}  // namespace

bool DaemonHandle::alive() const { return state_ && state_->alive.load(); }

bool DaemonHandle::wait_for(double seconds) const {
  if (!state_) return true;
  std::unique_lock<std::mutex> lock(state_->mutex);
  auto done = [this] { return !state_->alive.load(); };
  if (!(seconds > 0)) return done();  // also NaN
  // Such a wait, infinity included, could overflow the clock's duration, so it waits without a
  // limit.
  if (seconds > 1e9) {
    state_->finished.wait(lock, done);
    return true;
  }
  const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
  return state_->finished.wait_for(lock, limit, done);
}

const std::string& DaemonHandle::name() const {
  static const std::string empty;
  return state_ ? state_->name : empty;
}

// Compares state addresses, so daemons sharing a name are still told apart.
bool DaemonHandle::is_current_thread() const { return state_ && tls_current == state_.get(); }

DaemonHandle spawn_daemon(const std::string& name, std::function<void()> fn) {
  if (!fn) throw std::invalid_argument("spawn_daemon: empty body");
  auto state = std::make_shared<DaemonHandle::State>(name);
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    // Listed before the thread starts: a short body could otherwise reach its own removal first
    // and leave a stale entry behind.
    registry().push_back(state);
  }
  try {
    std::thread([state, fn = std::move(fn)] { run_daemon(state, fn); }).detach();
  } catch (...) {
    // The thread could not be started, so nothing else would take the entry off the list.
    std::lock_guard<std::mutex> lock(registry_mutex());
    registry().remove(state);
    throw;
  }
  return DaemonHandle(state);
}

std::vector<std::string> running_daemon_names() {
  std::lock_guard<std::mutex> lock(registry_mutex());
  std::vector<std::string> names;
  names.reserve(registry().size());
  for (const auto& s : registry()) names.push_back(s->name);
  return names;
}

std::string current_daemon_name() { return tls_current ? tls_current->name : std::string(); }

}  // namespace qv
