/*
 * Translates between virtual keys, scan codes, evdev codes, key names, code points and X keysyms.
 * Contiguous ranges are computed and the irregular rest is found by scanning small constant tables
 * from the top, so range tests come before scans and the first matching row wins. The two
 * scan-code functions read the same table in opposite directions and must keep the same limits to
 * stay inverses. No function keeps state or needs another to run first. An unknown key gives
 * NoSymbol, nullopt or an empty vector, so callers have to test for that.
 */
#include "platform/keyboard_keymap.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <string>

namespace qv::win::keymap {
namespace {

struct VkRow {
  int vk;
  KeySym sym;
};

// Digits, letters, keypad digits and function keys have no row because vk_to_keysym computes them
// before it scans. Several virtual keys share a keysym (0x10 and 0xA0 both give XK_Shift_L), so
// the table has no unique inverse.
constexpr VkRow kVkRows[] = {
    {0x08, XK_BackSpace}, {0x09, XK_Tab},         {0x0D, XK_Return},      {0x10, XK_Shift_L},
    {0x11, XK_Control_L}, {0x12, XK_Alt_L},       {0x13, XK_Pause},       {0x14, XK_Caps_Lock},
    {0x1B, XK_Escape},    {0x20, XK_space},       {0x21, XK_Prior},       {0x22, XK_Next},
    {0x23, XK_End},       {0x24, XK_Home},        {0x25, XK_Left},        {0x26, XK_Up},
    {0x27, XK_Right},     {0x28, XK_Down},        {0x2C, XK_Print},       {0x2D, XK_Insert},
    {0x2E, XK_Delete},    {0x5B, XK_Super_L},     {0x5C, XK_Super_R},     {0x5D, XK_Menu},
    {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add},    {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal},
    {0x6F, XK_KP_Divide}, {0x90, XK_Num_Lock},    {0x91, XK_Scroll_Lock}, {0xA0, XK_Shift_L},
    {0xA1, XK_Shift_R},   {0xA2, XK_Control_L},   {0xA3, XK_Control_R},   {0xA4, XK_Alt_L},
    {0xA5, XK_Alt_R},     {0xBA, XK_semicolon},   {0xBB, XK_equal},       {0xBC, XK_comma},
    {0xBD, XK_minus},     {0xBE, XK_period},      {0xBF, XK_slash},       {0xC0, XK_grave},
    {0xDB, XK_bracketleft}, {0xDC, XK_backslash}, {0xDD, XK_bracketright}, {0xDE, XK_apostrophe},
    {0xE2, XK_less},      {0x0C, XK_KP_Begin},    {0x2F, XK_Help},        {0x03, XK_Cancel},
};

// Set-1 codes behind the E0 prefix and their evdev codes.
struct ExtRow {
  int scan;
  int evdev;
};
// Each scan value and each evdev value occurs once, which lets one table serve both directions.
// The evdev values all lie above 0x58, so they never collide with the 1:1 block that evdev_to_set1
// tests first.
constexpr ExtRow kExtended[] = {
    {0x1C, 96},  {0x1D, 97},  {0x35, 98},  {0x37, 99},  {0x38, 100}, {0x47, 102},
    {0x48, 103}, {0x49, 104}, {0x4B, 105}, {0x4D, 106}, {0x4F, 107}, {0x50, 108},
    {0x51, 109}, {0x52, 110}, {0x53, 111}, {0x5B, 125}, {0x5C, 126}, {0x5D, 127},
};

struct NameRow {
  std::string_view name;
  // An unused second slot holds NoSymbol, which name_to_keysyms skips; the order here is the order
  // of the result.
  std::array<KeySym, 2> syms;
};
// Names are compared exactly, so a new row must be lower-case to match the lower-case names
// callers pass.
constexpr NameRow kNames[] = {
    {"ctrl", {XK_Control_L, XK_Control_R}},   {"control", {XK_Control_L, XK_Control_R}},
    {"left ctrl", {XK_Control_L, NoSymbol}},  {"right ctrl", {XK_Control_R, NoSymbol}},
    {"shift", {XK_Shift_L, XK_Shift_R}},      {"left shift", {XK_Shift_L, NoSymbol}},
    {"right shift", {XK_Shift_R, NoSymbol}},  {"alt", {XK_Alt_L, XK_Alt_R}},
    {"left alt", {XK_Alt_L, NoSymbol}},       {"right alt", {XK_Alt_R, XK_ISO_Level3_Shift}},
    {"alt gr", {XK_ISO_Level3_Shift, XK_Alt_R}}, {"windows", {XK_Super_L, XK_Super_R}},
    {"win", {XK_Super_L, XK_Super_R}},        {"left windows", {XK_Super_L, NoSymbol}},
    {"right windows", {XK_Super_R, NoSymbol}}, {"enter", {XK_Return, XK_KP_Enter}},
    {"return", {XK_Return, NoSymbol}},        {"space", {XK_space, NoSymbol}},
    {"spacebar", {XK_space, NoSymbol}},       {"tab", {XK_Tab, NoSymbol}},
    {"backspace", {XK_BackSpace, NoSymbol}},  {"esc", {XK_Escape, NoSymbol}},
    {"escape", {XK_Escape, NoSymbol}},        {"capslock", {XK_Caps_Lock, NoSymbol}},
    {"caps lock", {XK_Caps_Lock, NoSymbol}},  {"page up", {XK_Prior, NoSymbol}},
    {"pageup", {XK_Prior, NoSymbol}},         {"page down", {XK_Next, NoSymbol}},
    {"pagedown", {XK_Next, NoSymbol}},        {"end", {XK_End, NoSymbol}},
    {"home", {XK_Home, NoSymbol}},            {"left", {XK_Left, NoSymbol}},
    {"up", {XK_Up, NoSymbol}},                {"right", {XK_Right, NoSymbol}},
    {"down", {XK_Down, NoSymbol}},            {"insert", {XK_Insert, NoSymbol}},
    {"delete", {XK_Delete, NoSymbol}},        {"print screen", {XK_Print, NoSymbol}},
    {"pause", {XK_Pause, NoSymbol}},          {"num lock", {XK_Num_Lock, NoSymbol}},
    {"scroll lock", {XK_Scroll_Lock, NoSymbol}}, {"menu", {XK_Menu, NoSymbol}},
    {"plus", {XK_plus, XK_KP_Add}},           {"minus", {XK_minus, XK_KP_Subtract}},
    {"comma", {XK_comma, NoSymbol}},          {"period", {XK_period, NoSymbol}},
    {"num enter", {XK_KP_Enter, NoSymbol}},
};

}  // namespace

KeySym vk_to_keysym(int vk) {
  if (vk >= '0' && vk <= '9') return static_cast<KeySym>(vk);
  // X gives the unshifted letter key the lower-case keysym: 'A' (0x41) becomes 0x61, XK_a.
  if (vk >= 'A' && vk <= 'Z') return static_cast<KeySym>(vk - 'A' + 'a');
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + static_cast<KeySym>(vk - 0x60);
  // XK_F1 to XK_F24 are consecutive, so 0x87 - 0x70 = 23 lands on XK_F24.
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + static_cast<KeySym>(vk - 0x70);
  for (const auto& r : kVkRows) {
    if (r.vk == vk) return r.sym;
  }
  return NoSymbol;
}

std::optional<int> set1_to_evdev(int scan, bool extended) {
  if (scan <= 0) return std::nullopt;
  if (!extended) {
    // Plain 0x1C stays 28, while the extended 0x1C is looked up below and gives 96.
    if (scan <= 0x58 && scan != 0x54 && scan != 0x55) return scan;  // the base block maps 1:1
    return std::nullopt;
  }
  for (const auto& r : kExtended) {
    if (r.scan == scan) return r.evdev;
  }
  return std::nullopt;
}

std::optional<std::pair<int, bool>> evdev_to_set1(int evdev) {
  // Same bounds and same two gaps as set1_to_evdev, so a code accepted one way is accepted on the
  // way back.
  if (evdev >= 1 && evdev <= 0x58 && evdev != 0x54 && evdev != 0x55) return std::make_pair(evdev, false);
  for (const auto& r : kExtended) {
    if (r.evdev == evdev) return std::make_pair(r.scan, true);
  }
  return std::nullopt;
}

// Tries the name table, then function keys, then a single character, then Xlib's own keysym names.
// The table goes first so that a name can yield two keys: "minus" gives the main and the keypad
// key, while "-" gives only XK_minus.
std::vector<KeySym> name_to_keysyms(std::string_view name) {
  std::vector<KeySym> out;
  if (name.empty()) return out;
  for (const auto& r : kNames) {
    if (r.name != name) continue;
    for (KeySym s : r.syms) {
      if (s != NoSymbol) out.push_back(s);
    }
    return out;
  }
  // f1 .. f24
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    // A leading zero is refused, so "f0" and "f01" are not function keys.
    bool digits = name[1] != '0';
    for (size_t i = 1; i < name.size(); ++i) {
      digits = digits && name[i] >= '0' && name[i] <= '9';
      // Non-digits also feed n, but digits is then false and n is ignored. For "f12", n goes 1, 12
      // and the result is XK_F1 + 11. At most two characters are read, so n stays small.
      n = n * 10 + (name[i] - '0');
    }
    if (digits && n >= 1 && n <= 24) return {XK_F1 + static_cast<KeySym>(n - 1)};
  }
  // One printable ASCII character names its own key.
  if (name.size() == 1 && static_cast<unsigned char>(name[0]) > 0x20 && static_cast<unsigned char>(name[0]) < 0x7F) {
    return {static_cast<KeySym>(static_cast<unsigned char>(name[0]))};
  }
  // A string_view need not end in a null character, which XStringToKeysym requires, hence the
  // copy.
  const std::string text(name);
  const KeySym s = XStringToKeysym(text.c_str());
  if (s != NoSymbol) out.push_back(s);
  return out;
}

KeySym codepoint_to_keysym(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<KeySym>(cp);
  // Control codes also come here, since they lie outside both Latin-1 ranges. U+20AC becomes
  // 0x010020AC.
  return 0x01000000UL | static_cast<KeySym>(cp);
}

}  // namespace qv::win::keymap
