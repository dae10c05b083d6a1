#pragma once
// A small process-wide cache of values derived from a call's lengths and rates alone (frame
// windows, gain curves, the fixed noise bed of a preset), so a call recomputes none of them. A
// session sees few lengths; past `Bound` entries a new value is made for its call and not kept.
// Values are immutable and shared; the lock is held only to find or insert, never to compute.
#include <map>
#include <memory>
#include <mutex>

namespace qv::sound_core::detail {

template <class Key, class Value, size_t Bound>
class DerivedCache {
 public:
  template <class Make>
  std::shared_ptr<const Value> get(const Key& key, Make&& make) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (auto it = values_.find(key); it != values_.end()) return it->second;
    }
    auto value = std::make_shared<const Value>(make());
    std::lock_guard<std::mutex> lock(mu_);
    if (values_.size() < Bound) values_.emplace(key, value);
    return value;
  }

 private:
  std::mutex mu_;
  std::map<Key, std::shared_ptr<const Value>> values_;
};

}  // namespace qv::sound_core::detail
