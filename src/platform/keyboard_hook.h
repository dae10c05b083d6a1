#pragma once
// The global keyboard hook library: hooks on the press or release of a named key, hotkeys on a
// "+"-joined key expression, the scan codes of a key name, synthetic press/release/combination/
// text by name, and the listener's state.
//
// The X11 library observes the keyboard with XI2 raw key events on the root window (they are
// delivered during other clients' grabs too) on a listener thread with its own connection.
// Events from an XTEST device are ignored, so keys the client injects (and text typed through
// spare keycodes) never reach a hook. Key names are resolved to physical keycodes when a hook is
// registered ("ctrl", "shift", "alt", "windows" name both sides). A suppressing hook grabs its
// keys on the root window for any modifier state; a key another client has grabbed fails the
// registration.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/scoped_override.h"

namespace qv::win {

// A registration or lookup the library cannot honour (unknown key, grab refused, no X server).
class KeyboardHookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct KeyboardEvent {
  std::string name;  // the name the hook was registered with
  int scan_code = 0;  // set-1 code, 0x100 | code for an extended key, 0 when unknown
  bool down = true;
};

class KeyboardHookLibrary {
 public:
  enum class Kind { Library, Replacement };
  using Handle = uint64_t;
  using KeyCallback = std::function<void(const KeyboardEvent&)>;

  struct ListenerState {
    bool present = false;               // the library has a listener
    std::optional<bool> listening;      // nullopt: the listener does not say
    std::optional<bool> thread_alive;   // nullopt: no thread, or no liveness to ask
  };

  virtual ~KeyboardHookLibrary() = default;
  virtual Kind kind() const = 0;

  // Each answers a handle or throws (KeyboardHookError, std::invalid_argument for an unknown name).
  virtual Handle on_press_key(const std::string& name, KeyCallback cb, bool suppress = false) = 0;
  virtual Handle on_release_key(const std::string& name, KeyCallback cb, bool suppress = false) = 0;
  // Fires when the expression's last key goes down while its other keys are held; a single-key
  // expression does not fire while Ctrl or Alt is held.
  virtual Handle add_hotkey(const std::string& expr, std::function<void()> cb, bool suppress = false) = 0;
  // unhook takes key hooks, remove_hotkey hotkeys; each throws std::invalid_argument for a handle
  // it does not know.
  virtual void unhook(Handle handle) = 0;
  virtual void remove_hotkey(Handle handle) = 0;

  // nullopt: this library has no such lookup. Throws when it cannot answer.
  virtual std::optional<std::vector<int>> key_to_scan_codes(const std::string& name) = 0;

  // Synthetic input by name; each throws when it cannot send.
  virtual void press(const std::string& name) = 0;
  virtual void release(const std::string& name) = 0;
  virtual void send(const std::string& combo) = 0;
  virtual void write(const std::string& text) = 0;

  virtual ListenerState listener_state() = 0;
};

// A new X11 library on $DISPLAY (its listener starts with the first hook). Tests make their own.
std::shared_ptr<KeyboardHookLibrary> make_x11_keyboard_hook_library();

// The process-wide X11 library, made on first use.
std::shared_ptr<KeyboardHookLibrary> default_keyboard_hook_library();

// What callers outside the audio module use: the innermost ScopedKeyboardHookLibrary's library
// (null there: no library), else the process-wide one.
std::shared_ptr<KeyboardHookLibrary> keyboard_hook_library();

namespace detail {
std::atomic<const std::shared_ptr<KeyboardHookLibrary>*>& keyboard_hook_library_slot();
}  // namespace detail
// Puts `library` in the process-wide library's place until destroyed; scopes nest.
using ScopedKeyboardHookLibrary =
    ScopedValueOverride<std::shared_ptr<KeyboardHookLibrary>, detail::keyboard_hook_library_slot>;

// Ids of the XTEST slave devices of the server the layer uses (for tests).
std::vector<int> xtest_device_ids();

}  // namespace qv::win
