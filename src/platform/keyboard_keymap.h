#pragma once
// Key tables shared by the keyboard stand-ins: Windows virtual keys to X keysyms, set-1
// hardware scan codes to Linux evdev codes (an X keycode is evdev + 8 on evdev-based
// servers, Xvfb included), and key names to keysyms for the hook library.
#include <X11/X.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::win::keymap {

inline constexpr int kEvdevOffset = 8;

// The keysym a virtual key stands for (the left-hand key for the side-neutral 16, 17, 18);
// NoSymbol when the table has none.
KeySym vk_to_keysym(int vk);

// Set-1 scan code (+ the extended-key prefix) -> evdev code; nullopt when unknown.
std::optional<int> set1_to_evdev(int scan, bool extended);
// evdev code -> (set-1 scan code, extended); nullopt when the key has no set-1 code.
std::optional<std::pair<int, bool>> evdev_to_set1(int evdev);

// The keysyms a hook key name (trimmed, lower-case) stands for: "ctrl", "shift", "alt" and
// "windows" name both sides. Empty when the name is unknown.
std::vector<KeySym> name_to_keysyms(std::string_view name);

// The keysym that types one code point: Latin-1 keysyms are the code point, the rest
// 0x01000000 | code point.
KeySym codepoint_to_keysym(char32_t cp);

}  // namespace qv::win::keymap

namespace qv::win::keymap {

// Physical keycodes of a hook key name on the layer's X server (spare keycodes never count);
// empty when the name is unknown or no server answers.
std::vector<int> physical_keycodes(std::string_view name);
// The set-1 code of a keycode: 0x100 | code for an extended key; 0 when it has none.
int keycode_to_scan(int keycode);

}  // namespace qv::win::keymap
