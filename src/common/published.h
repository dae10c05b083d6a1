#pragma once
// A value that one thread replaces whole and any thread reads: readers take an immutable
// snapshot (shared_ptr<const T>) that stays valid and unchanged however often the value is
// replaced afterwards. Writers build a new value and publish it; nothing is ever changed in
// place. The lock is held only to copy or swap the pointer, so a reader never waits for a
// writer's work, and an old value is freed outside it.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace qv {

template <class T>
class Published {
 public:
  Published() : value_(std::make_shared<const T>()) {}
  explicit Published(T initial) : value_(std::make_shared<const T>(std::move(initial))) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  // The current snapshot; never null.
  std::shared_ptr<const T> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  // A copy of the current value (for small values: texts, handles).
  T load() const { return *get(); }

  void store(T value) { publish(std::make_shared<const T>(std::move(value))); }
  void publish(std::shared_ptr<const T> value) {
    if (!value) throw std::invalid_argument("Published: null snapshot");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      value_.swap(value);
    }
    // `value` now holds the old snapshot and is released here, outside the lock.
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

}  // namespace qv
