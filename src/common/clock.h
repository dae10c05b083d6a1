#pragma once
// Injectable clock: monotonic and wall time in float seconds. Tests install a FakeClock with
// ScopedClockOverride; its sleep_for advances time and returns at once.
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/scoped_override.h"

namespace qv {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;        // monotonic seconds
  virtual double wall_time() const = 0;  // seconds since the epoch
  virtual void sleep_for(double seconds) = 0;
  // Sleeps up to `seconds`, returning early once `word` no longer holds `seen` and
  // wake_word_waiters(word) is called (or spuriously). A fake clock only advances.
  virtual void sleep_on_word(const std::atomic<uint32_t>& word, uint32_t seen, double seconds) {
    (void)word;
    (void)seen;
    sleep_for(seconds);
  }
  // True when sleep_on_word really sleeps until the word moves: a waiter then needs no short
  // sleeps to notice a change; a stepping test clock answers false and keeps them.
  virtual bool wakes_on_word() const { return false; }
};

// Wakes the threads sleeping on `word` in Clock::sleep_on_word; never blocks.
void wake_word_waiters(const std::atomic<uint32_t>& word) noexcept;

// The process-wide clock (the real one unless a test overrides it).
Clock& clock();
inline double monotonic_now() { return clock().now(); }
inline double wall_time_now() { return clock().wall_time(); }
inline void sleep_for_seconds(double s) { clock().sleep_for(s); }

class FakeClock : public Clock {
 public:
  explicit FakeClock(double start_mono = 1000.0, double start_wall = 1.7e9);
  double now() const override;
  double wall_time() const override;
  void sleep_for(double seconds) override;  // advances both and returns
  void advance(double seconds);

 private:
  std::atomic<double> mono_;
  std::atomic<double> wall_;
};

namespace detail {
std::atomic<Clock*>& clock_slot();
}  // namespace detail
using ScopedClockOverride = ScopedOverride<Clock, detail::clock_slot>;

}  // namespace qv
