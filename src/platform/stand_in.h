#pragma once
// The override slot every stand-in facility sits behind: calls go to the process-wide default
// (the real Linux implementation) unless a test has put a fake in place for a scope.
// Each facility's implementation file defines the two specialisations for its interface.
#include <atomic>

#include "common/scoped_override.h"

namespace qv::win {

template <class Iface>
std::atomic<Iface*>& override_slot();
template <class Iface>
Iface& default_impl();

template <class Iface>
Iface& current_impl() {
  Iface* p = override_slot<Iface>().load();
  return p ? *p : default_impl<Iface>();
}

template <class Iface>
using ScopedOverride = ::qv::ScopedOverride<Iface, override_slot<Iface>>;

// Defines the slot and the default of one facility, in its implementation file.
template <class Iface, class Impl>
Iface& make_default() {
  static Impl* impl = new Impl;  // never destroyed: daemon threads may use it during exit
  return *impl;
}

}  // namespace qv::win
