/*
 * Turns cleaned key names into virtual keys and scan codes, asking the local tables first and the
 * keyboard library last. The "+" path resolves its parts through the single-name path but keeps
 * only the virtual key, so a name that only the library knows cannot be part of a polled binding.
 * Failures come back as zeros or an empty list.
 */
#include "sound_core/input_keys.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "common/unicode.h"
#include "platform/keyboard_input.h"
#include "sound_core/audio_tables.h"
#include "sound_core/input_facility.h"

namespace qv::sound_core {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kHotkeyAliases = {{
    {"spacebar", "space"},
    {"caps lock", "capslock"},
    {"left alt", "alt"},
    {"left ctrl", "ctrl"},
    {"left shift", "shift"},
}};

std::string clean(const std::string& s) { return py_lower(py_strip(s)); }

// The facility's scan codes for a name without a virtual key: first code, low byte, > 255 extended.
KeyTriple from_library(const std::string& name) {
  try {
    KeyboardFacility lib = keyboard_facility();
    if (!lib) return {};
    const auto codes = lib->key_to_scan_codes(name);
    if (!codes || codes->empty()) return {};
    const int raw = codes->front();
    // The virtual key stays 0 here, so the result is usable by scan code only: a raw 0x11D becomes
    // scan 0x1D with the extended flag set.
    return {0, raw & 0xFF, raw > 255};
  } catch (...) {
    return {};
  }
}

}  // namespace

KeyTriple _resolve_win_vk_and_scan(const std::string& key_name) {
  const std::string name = clean(key_name);
  if (name.empty()) return {};
  int vk = 0;
  bool ext = false;
  if (const auto row = detail::win_vk_lookup(name)) {
    vk = row->vk;
    ext = row->extended;
  } else if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
    // Windows numbers these keys by their upper-case ASCII codes: 'c' gives 99 - 97 + 65 = 67, and
    // '7' stays 55.
    vk = name[0] >= 'a' ? name[0] - 'a' + 'A' : name[0];
  } else {
    return from_library(name);
  }
  int scan = 0;
  try {
    scan = static_cast<int>(qv::win::MapVirtualKeyW(static_cast<qv::win::UINT>(vk), qv::win::MAPVK_VK_TO_VSC));
  } catch (...) {
    scan = 0;
  }
  return {vk, scan & 0xFF, ext};
}

std::vector<int> _resolve_hotkey_vks(const std::string& key_expr) {
  std::vector<int> out;
  const std::string expr = clean(key_expr);
  if (expr.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t plus = expr.find('+', start);
    const std::string part = py_strip(expr.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    // After a trailing plus, start equals the length and substr yields an empty string, so "ctrl+"
    // is rejected here.
    if (part.empty()) return {};
    int vk = 0;
    if (const auto alias = detail::poll_vk_alias_lookup(part)) {
      vk = *alias;
    } else {
      vk = _resolve_win_vk_and_scan(part).vk;
    }
    // One unresolved part voids the whole expression; skipping it would leave a shorter
    // combination that fires on fewer keys.
    if (vk == 0) return {};
    if (std::find(out.begin(), out.end(), vk) == out.end()) out.push_back(vk);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return out;
}

std::string normalize_hotkey_name(const std::string& raw_key) {
  std::string name = clean(raw_key);
  for (const auto& [from, to] : kHotkeyAliases) {
    if (name == from) return std::string(to);
  }
  return name;
}

}  // namespace qv::sound_core
