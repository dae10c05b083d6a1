#pragma once
// A signed-in, consented bridge over the fake ports for the trigger, handler and screen-read
// tests: the pipeline fixture's fake product server answers the jobs they queue, so "queued"
// means a translation request reached the server.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "pipeline_fixture.h"

namespace qv::test {

class TriggerFixture : public PipelineFixture {
 protected:
  void SetUp() override {
    PipelineFixture::SetUp();
    P::voice_consent_accepted(b()).store(true);
    engine = home.fakes.engine;
    overlay = home.fakes.overlay;
    screen = home.fakes.screen;
  }

  // The journal entries made since the last call.
  std::vector<std::string> new_calls() {
    const auto all = home.fakes.journal->entries();
    std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return out;
  }
  // Waits until the jobs queued so far have run.
  void drain_queue() { run_queued([](B&) { return qv::json(); }); }
  size_t translations() const { return translate_requests().size(); }

  std::shared_ptr<FakeCaptureEngine> engine;
  std::shared_ptr<FakeOverlayHost> overlay;
  std::shared_ptr<FakeScreenReader> screen;

 private:
  size_t seen_ = 0;
};

// Time that moves only when the test says: a sleep waits until the test has advanced the clock
// past its end.
class SteppedClock : public qv::Clock {
 public:
  double now() const override { return mono_.load(); }
  // The real time of day moved along with the clock (device proofs carry a checked time stamp).
  double wall_time() const override { return wall_start_ + (mono_.load() - 1000.0); }
  void sleep_for(double seconds) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const double until = mono_.load() + seconds;
    ++sleepers_;
    cond_.notify_all();
    cond_.wait(lock, [&] { return mono_.load() >= until - 1e-9; });
    --sleepers_;
    cond_.notify_all();
  }
  void advance(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    mono_.store(mono_.load() + seconds);
    cond_.notify_all();
  }
  // Waits (real time, at most 5 s) until `n` threads sleep on this clock.
  bool wait_sleepers(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(5), [&] { return sleepers_ == n; });
  }

 private:
  std::atomic<double> mono_{1000.0};
  const double wall_start_ =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::mutex mutex_;
  std::condition_variable cond_;
  int sleepers_ = 0;
};

// Waits (real time, at most 5 s) for `done`.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace qv::test
