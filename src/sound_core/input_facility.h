#pragma once
// The audio module's keyboard facility as the key-input and hotkey operations see it: the
// global keyboard hook library itself, a replacement object installed in its place (kind()
// Replacement), or nothing (the keyboard-hook facility's probe failed at load).
#include <memory>

#include "common/scoped_override.h"
#include "platform/keyboard_hook.h"

namespace qv::sound_core {

using KeyboardFacility = std::shared_ptr<qv::win::KeyboardHookLibrary>;

// A scoped installation when one is in place, else the platform's library (keyboard_hook_library)
// when the keyboard-hook facility loaded, else null.
KeyboardFacility keyboard_facility();

namespace detail {
std::atomic<const KeyboardFacility*>& keyboard_facility_slot();
}  // namespace detail
// Installs `facility` (null: nothing) in the library's place until destroyed.
using ScopedKeyboardFacility = ScopedValueOverride<KeyboardFacility, detail::keyboard_facility_slot>;

}  // namespace qv::sound_core
