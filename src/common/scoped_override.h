#pragma once
// A test's replacement for one process-wide slot, in force for a scope; scopes nest, each
// restoring the one before it. `Slot` is the function that owns the slot. The pointer form
// installs an object the caller keeps alive; the value form keeps its own copy of the value.
#include <atomic>
#include <utility>

namespace qv {

template <class T, std::atomic<T*>& (*Slot)()>
class ScopedOverride {
 public:
  explicit ScopedOverride(T& replacement) : previous_(Slot().exchange(&replacement, std::memory_order_acq_rel)) {}
  ~ScopedOverride() { Slot().store(previous_, std::memory_order_release); }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  T* previous_;
};

template <class T, std::atomic<const T*>& (*Slot)()>
class ScopedValueOverride {
 public:
  explicit ScopedValueOverride(T value)
      : value_(std::move(value)), previous_(Slot().exchange(&value_, std::memory_order_acq_rel)) {}
  ~ScopedValueOverride() { Slot().store(previous_, std::memory_order_release); }
  ScopedValueOverride(const ScopedValueOverride&) = delete;
  ScopedValueOverride& operator=(const ScopedValueOverride&) = delete;

 private:
  T value_;
  const T* previous_;
};

}  // namespace qv
