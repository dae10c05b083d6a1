#include "common/clock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace qv {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex word must be a plain 32-bit word");

uint32_t* futex_word(const std::atomic<uint32_t>& word) {
  return const_cast<uint32_t*>(reinterpret_cast<const volatile uint32_t*>(&word));
}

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
  void sleep_on_word(const std::atomic<uint32_t>& word, uint32_t seen, double seconds) override {
    if (!(seconds > 0)) return;
    const double s = std::min(seconds, 1e9);
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(s);
    wait.tv_nsec = static_cast<long>((s - std::floor(s)) * 1e9);
    // Returns at once when the word has already moved on; EINTR and spurious returns are early wakes.
    ::syscall(SYS_futex, futex_word(word), FUTEX_WAIT_PRIVATE, seen, &wait, nullptr, 0);
  }
  bool wakes_on_word() const override { return true; }
};

// Neither is ever destroyed: daemon threads may still read the clock while the process exits.
RealClock& real_clock() {
  static auto* c = new RealClock;
  return *c;
}

}  // namespace

std::atomic<Clock*>& detail::clock_slot() {
  static auto* c = new std::atomic<Clock*>{&real_clock()};
  return *c;
}

Clock& clock() { return *detail::clock_slot().load(); }

void wake_word_waiters(const std::atomic<uint32_t>& word) noexcept {
  ::syscall(SYS_futex, futex_word(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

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

}  // namespace qv
