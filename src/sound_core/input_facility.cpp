#include "sound_core/input_facility.h"

#include <atomic>

#include "sound_core/facilities.h"

namespace qv::sound_core {
namespace {

std::atomic<const KeyboardFacility*>& slot() {
  static std::atomic<const KeyboardFacility*> s{nullptr};
  return s;
}

}  // namespace

KeyboardFacility keyboard_facility() {
  if (const KeyboardFacility* p = slot().load(std::memory_order_acquire)) return *p;
  if (!facility_handles().keyboard_hook) return nullptr;
  return qv::win::keyboard_hook_library();
}

ScopedKeyboardFacility::ScopedKeyboardFacility(KeyboardFacility facility)
    : facility_(std::move(facility)), previous_(slot().exchange(&facility_, std::memory_order_acq_rel)) {}

ScopedKeyboardFacility::~ScopedKeyboardFacility() { slot().store(previous_, std::memory_order_release); }

}  // namespace qv::sound_core
