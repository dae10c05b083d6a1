#pragma once
// user32 keyboard stand-ins: SendInput (keyboard records only), MapVirtualKeyW (MAPVK_VK_TO_VSC)
// and GetAsyncKeyState, on XTest and the X keymap.
//  - Scan-code records press the key whose set-1 code (with the extended flag) they carry;
//    virtual-key records press the key the virtual key's keysym is on.
//  - KEYEVENTF_UNICODE records type their UTF-16 unit on a spare keycode (one without a keysym)
//    mapped to the character for the stroke; a high surrogate waits for its low half. Spares are
//    used in turn and emptied again once typing has been idle for about 200 ms.
//  - GetAsyncKeyState reads the keymap on a connection of the calling thread; 16/17/18 read
//    either hand's key, 5/6 the extra mouse buttons; spare keycodes never count for a virtual key.
// With no X server SendInput inserts nothing (ERROR_ACCESS_DENIED) and every key reads up.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/input_records.h"
#include "platform/stand_in.h"
#include "platform/win_base.h"

namespace qv::win {

using UINT = uint32_t;
using SHORT = int16_t;

inline constexpr DWORD KEYEVENTF_EXTENDEDKEY = 0x0001;
inline constexpr DWORD KEYEVENTF_KEYUP = 0x0002;
inline constexpr DWORD KEYEVENTF_UNICODE = 0x0004;
inline constexpr DWORD KEYEVENTF_SCANCODE = 0x0008;
inline constexpr UINT MAPVK_VK_TO_VSC = 0;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;

// Tells a key-state poller whether keys or mouse buttons may have changed since it last asked,
// so that it can sleep while none did. Made and waited on by one thread; interrupt() from any.
class KeyActivityWatch {
 public:
  virtual ~KeyActivityWatch() = default;
  // Blocks until a key or button event has come since the previous call (at once when one came
  // meanwhile, or when the watch can no longer tell): true. After interrupt(): false, at once.
  virtual bool wait_for_activity() = 0;
  virtual void interrupt() = 0;
};

class KeyboardInput {
 public:
  virtual ~KeyboardInput() = default;
  // Inserts the records in order, no other input between them; answers how many went in.
  virtual UINT SendInput(UINT count, INPUT* inputs, int size) = 0;
  // Only MAPVK_VK_TO_VSC; 0 when the layout has no scan code for the key (or another type).
  virtual UINT MapVirtualKeyW(UINT code, UINT map_type) = 0;
  // 0x8000 set while the key is down.
  virtual SHORT GetAsyncKeyState(int vk) = 0;
  // A watch over the state GetAsyncKeyState reads, or none when changes cannot be told apart
  // (a poller then reads on its period).
  virtual std::shared_ptr<KeyActivityWatch> watch_key_activity() { return nullptr; }
};

template <>
std::atomic<KeyboardInput*>& override_slot<KeyboardInput>();
template <>
KeyboardInput& default_impl<KeyboardInput>();
using ScopedKeyboardInputOverride = ScopedOverride<KeyboardInput>;

UINT SendInput(UINT count, INPUT* inputs, int size);
UINT MapVirtualKeyW(UINT code, UINT map_type);
SHORT GetAsyncKeyState(int vk);
std::shared_ptr<KeyActivityWatch> watch_key_activity();

// While one is alive on a thread, the default GetAsyncKeyState answers that thread's reads from
// one look at the keymap (taken at the first read), so a scan over many keys costs one round
// trip to the X server instead of one per key. Scopes nest; overrides are not affected.
class KeyStateScan {
 public:
  KeyStateScan();
  ~KeyStateScan();
  KeyStateScan(const KeyStateScan&) = delete;
  KeyStateScan& operator=(const KeyStateScan&) = delete;
};

// Keycodes the default SendInput uses for Unicode text and how many of them are mapped now
// (for tests and benchmarks); both 0 with no X server.
int unicode_spare_keycode_count();
int unicode_spares_in_use();

}  // namespace qv::win
