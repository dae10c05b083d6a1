#include "common/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qv {

namespace {

class RealClock : public Clock {
 public:
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  double wall_time() const override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  void sleep_for(double seconds) override {
    if (!(seconds > 0)) return;  // also NaN
    // An infinite or absurd wait would overflow the duration conversion.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 1e9)));
  }
};

// Neither is ever destroyed: daemon threads may still read the clock while the process exits.
RealClock& real_clock() {
  static auto* c = new RealClock;
  return *c;
}

std::atomic<Clock*>& current_clock() {
  static auto* c = new std::atomic<Clock*>{&real_clock()};
  return *c;
}

}  // namespace

Clock& clock() { return *current_clock().load(); }

FakeClock::FakeClock(double start_mono, double start_wall) : mono_(start_mono), wall_(start_wall) {}

double FakeClock::now() const { return mono_.load(); }
double FakeClock::wall_time() const { return wall_.load(); }

void FakeClock::sleep_for(double seconds) {
  if (seconds > 0) advance(seconds);
}

void FakeClock::advance(double seconds) {
  mono_.fetch_add(seconds);
  wall_.fetch_add(seconds);
}

ScopedClockOverride::ScopedClockOverride(Clock& c) : previous_(current_clock().exchange(&c)) {}
ScopedClockOverride::~ScopedClockOverride() { current_clock().store(previous_); }

}  // namespace qv
