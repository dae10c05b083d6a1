#pragma once
// Key names from the settings turned into what the Windows input calls take: one name into a
// virtual key, a layout scan code and the extended flag (for synthetic strokes); a "+"-joined
// expression into the virtual keys the key-state poller reads. Stateless; any thread.
#include <string>
#include <vector>

namespace qv::sound_core {

struct KeyTriple {
  int vk = 0;
  int scan = 0;  // 0..255
  bool is_ext = false;
  bool operator==(const KeyTriple&) const = default;
};

// (0, 0, false) for an empty or unknown name. Table keys, letters and digits take their scan
// code from MapVirtualKeyW at each call; other names ask the keyboard facility's scan-code lookup.
KeyTriple _resolve_win_vk_and_scan(const std::string& key_name);

// Distinct virtual keys in first-seen order; empty when any part is empty or has no virtual key.
std::vector<int> _resolve_hotkey_vks(const std::string& key_expr);

// Trimmed, lower-cased, with the whole-name aliases (spacebar, caps lock, left alt/ctrl/shift).
std::string normalize_hotkey_name(const std::string& raw_key);

}  // namespace qv::sound_core
