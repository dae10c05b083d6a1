/*
 * Chooses the keyboard facility afresh on each call: an installed override wins, even when it
 * holds null, and the loaded-facility flag is consulted only without one.
 */
#include "sound_core/input_facility.h"

#include <atomic>

#include "sound_core/facilities.h"

namespace qv::sound_core {
std::atomic<const KeyboardFacility*>& detail::keyboard_facility_slot() {
  static std::atomic<const KeyboardFacility*> s{nullptr};
  return s;
}

KeyboardFacility keyboard_facility() {
  if (const KeyboardFacility* p = detail::keyboard_facility_slot().load(std::memory_order_acquire)) return *p;
  if (!facility_handles().keyboard_hook) return nullptr;
  return qv::win::keyboard_hook_library();
}

}  // namespace qv::sound_core
