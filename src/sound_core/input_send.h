#pragma once
// Synthetic keyboard input to the focused window through SendInput: one key down or up by its
// scan code (games reading DirectInput or Raw Input see it), the push-to-talk press with the
// keyboard facility as fallback, a held key combination, and Unicode text. Every failure is a
// false result; nothing throws for text arguments. The events carry no mark of their own:
// callers that must not trigger the client's hotkeys announce the key to the engine first.
#include <string>
#include <vector>

namespace qv::sound_core {

bool _send_game_ptt_key(const std::string& key_name, bool pressed);
bool _press_or_release_ptt_key(const std::string& key_name, bool pressed);
// Presses the parts in order, holds max(0.015, hold_sec), releases them in reverse order. A part
// that fails releases those already down and answers false without the hold.
bool send_game_key_combo(const std::string& key_combo, double hold_sec = 0.035);
// Each UTF-16 unit as a down/up pair in one SendInput call, then max(0, char_delay_sec) of pause.
// Text that is not valid UTF-8 answers false before anything is sent.
bool send_game_unicode_text(const std::string& text, double char_delay_sec = 0.005);

// Every run of CR, LF and tab as one blank, then trimmed: the text as it is typed.
std::string flatten_typed_text(const std::string& text);
// The names of a "+"-joined combination, each trimmed and lower-cased, empty ones dropped.
std::vector<std::string> key_combo_parts(const std::string& combo);

}  // namespace qv::sound_core
