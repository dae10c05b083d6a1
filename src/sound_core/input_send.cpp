/*
 * Builds keyboard records and hands them to SendInput, one key stroke or one UTF-16 unit at a
 * time. Key names are resolved to a scan code first, and the combination sender is built on the
 * single-key sender, pressing forward and releasing backward. The push-to-talk path can also go
 * through the keyboard facility. Both the combination and text senders sleep on the calling
 * thread, so they block it for the hold or for the whole text.
 */
#include "sound_core/input_send.h"

#include <algorithm>
#include <vector>

#include "common/clock.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "platform/win_base.h"
#include "platform/keyboard_input.h"
#include "sound_core/audio_tables.h"
#include "sound_core/input_facility.h"
#include "sound_core/input_keys.h"

namespace qv::sound_core {
namespace {

using qv::win::KEYEVENTF_EXTENDEDKEY;
using qv::win::KEYEVENTF_KEYUP;
using qv::win::KEYEVENTF_SCANCODE;
using qv::win::KEYEVENTF_UNICODE;

constexpr double kMinHoldSec = 0.015;

detail::INPUT key_record(int vk, int scan, qv::win::DWORD flags) {
  detail::INPUT in{};
  in.type = qv::win::INPUT_KEYBOARD;
  in.ki.wVk = static_cast<qv::win::WORD>(vk);
  in.ki.wScan = static_cast<qv::win::WORD>(scan);
  in.ki.dwFlags = flags;
  in.ki.time = 0;
  in.ki.dwExtraInfo = 0;
  return in;
}

// Results are ignored so that one failed release does not keep the remaining keys down.
void release_all(const std::vector<std::string>& pressed) {
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) _send_game_ptt_key(*it, false);
}

}  // namespace

std::string flatten_typed_text(const std::string& text) {
  std::string out;
  bool in_run = false;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\t') {
      // Only the first character of a run adds a blank: "a\r\n\tb" becomes "a b". Ordinary spaces
      // are not part of a run, so "a \n b" keeps three.
      if (!in_run) out.push_back(' ');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  return py_strip(out);
}

std::vector<std::string> key_combo_parts(const std::string& combo) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t plus = combo.find('+', start);
    std::string part = py_lower(py_strip(combo.substr(start, plus == std::string::npos ? std::string::npos : plus - start)));
    // "ctrl++a" yields ctrl and a, whereas _resolve_hotkey_vks refuses an expression with an empty
    // part.
    if (!part.empty()) parts.push_back(std::move(part));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return parts;
}

bool _send_game_ptt_key(const std::string& key_name, bool pressed) {
  const KeyTriple key = _resolve_win_vk_and_scan(key_name);
  if (key.vk == 0 && key.scan == 0) return false;
  // With KEYEVENTF_SCANCODE Windows takes the key from wScan and ignores wVk; when the layout
  // gives no scan code, the virtual key identifies the stroke instead.
  qv::win::DWORD flags = key.scan != 0 ? KEYEVENTF_SCANCODE : 0;
  if (key.is_ext) flags |= KEYEVENTF_EXTENDEDKEY;
  if (!pressed) flags |= KEYEVENTF_KEYUP;
  detail::INPUT record = key_record(key.vk, key.scan, flags);
  try {
    return qv::win::SendInput(1, &record, static_cast<int>(sizeof(detail::INPUT))) == 1;
  } catch (...) {
    return false;
  }
}

bool _press_or_release_ptt_key(const std::string& key_name, bool pressed) {
  const std::string clean = py_lower(py_strip(key_name));
  if (clean.empty()) return false;
  const KeyboardFacility facility = keyboard_facility();
  const bool replacement = facility && facility->kind() == qv::win::KeyboardHookLibrary::Kind::Replacement;
  // A replacement facility receives the stroke itself and SendInput is bypassed; otherwise the
  // facility is tried only after SendInput has failed.
  if (!replacement && _send_game_ptt_key(clean, pressed)) return true;
  if (!facility) return false;
  try {
    if (pressed) {
      facility->press(clean);
    } else {
      facility->release(clean);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool send_game_key_combo(const std::string& key_combo, double hold_sec) {
  const std::vector<std::string> parts = key_combo_parts(key_combo);
  if (parts.empty()) return false;
  std::vector<std::string> pressed;
  for (const auto& part : parts) {
    if (!_send_game_ptt_key(part, true)) {
      release_all(pressed);
      return false;
    }
    // Recorded only after a successful press, so a rollback releases just the keys that went down.
    pressed.push_back(part);
  }
  sleep_for_seconds(std::max(kMinHoldSec, hold_sec));
  release_all(pressed);
  return true;
}

bool send_game_unicode_text(const std::string& text, double char_delay_sec) {
  if (!utf8_valid(text)) return false;
  const std::string clean = flatten_typed_text(text);
  if (clean.empty()) return false;
  const std::u16string units = qv::win::to_wide(clean);  // valid UTF-8, so nothing is replaced
  const double delay = std::max(0.0, char_delay_sec);
  const int record_size = static_cast<int>(sizeof(detail::INPUT));
  // A character outside the basic plane is two units, hence two calls and two pauses. A failure
  // partway returns false but leaves the earlier units typed.
  for (char16_t u : units) {
    // KEYEVENTF_UNICODE requires a virtual key of 0 and carries the character in wScan.
    detail::INPUT pair[2] = {key_record(0, u, KEYEVENTF_UNICODE), key_record(0, u, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP)};
    try {
      if (qv::win::SendInput(2, pair, record_size) != 2) return false;
    } catch (...) {
      return false;
    }
    if (delay > 0) sleep_for_seconds(delay);
  }
  return true;
}

}  // namespace qv::sound_core
