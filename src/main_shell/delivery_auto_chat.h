#pragma once
// Typing the player's own translated lines into the game chat: chat key, text, Enter, all as
// synthetic input on one "qv-auto-chat" thread per message. The threads take turns on the
// bridge's _auto_chat_lock, so messages are typed whole, one after another.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "main_shell/bridge_ports.h"

namespace qv::main_shell::auto_chat {

// Runs `fn` while each of `parts` is marked as the client's own key stroke; every mark made is
// ended in reverse order afterwards, also when a mark or `fn` throws (that error then passes on;
// an error of an end call is ignored).
bool _guard_keys(CaptureEnginePort& engine, const std::vector<std::string>& parts, const std::function<bool()>& fn);

// One message, on its own thread: waits for `lock`, then (unless this process's own window is in
// front) copies, opens the chat with `raw_key`, types `clean` and sends Enter. Never raises.
void _worker(const std::string& clean, const std::string& raw_key, std::mutex& lock, CaptureEnginePort& engine);

}  // namespace qv::main_shell::auto_chat
