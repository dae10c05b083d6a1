#pragma once
// Fixed tables of the module's key-input and speech-playback sides: the key-name map used
// for synthetic key input, the key-state poller's aliases, the SendInput records, and the
// state of the serial speech-playback queue with its limits.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/input_records.h"

namespace qv::sound_core::detail {

// Virtual-key code and whether synthetic input sends it as an extended key.
struct WinVk {
  int vk;
  bool extended;
  bool operator==(const WinVk&) const = default;
};

// Lower-case key name (one blank between words) -> key. 31 named keys, then f1..f12 = 111 + n.
inline constexpr std::array<std::pair<std::string_view, WinVk>, 43> WIN_VK_MAP = {{
    {"backspace", {0x08, false}},  {"tab", {0x09, false}},         {"enter", {0x0D, false}},
    {"return", {0x0D, false}},     {"shift", {0xA0, false}},       {"left shift", {0xA0, false}},
    {"right shift", {0xA1, false}}, {"ctrl", {0xA2, false}},       {"left ctrl", {0xA2, false}},
    {"right ctrl", {0xA3, true}},  {"alt", {0xA4, false}},         {"left alt", {0xA4, false}},
    {"right alt", {0xA5, true}},   {"capslock", {0x14, false}},    {"caps lock", {0x14, false}},
    {"esc", {0x1B, false}},        {"escape", {0x1B, false}},      {"space", {0x20, false}},
    {"spacebar", {0x20, false}},   {"pageup", {0x21, true}},       {"page up", {0x21, true}},
    {"pagedown", {0x22, true}},    {"page down", {0x22, true}},    {"end", {0x23, true}},
    {"home", {0x24, true}},        {"left", {0x25, true}},         {"up", {0x26, true}},
    {"right", {0x27, true}},       {"down", {0x28, true}},         {"insert", {0x2D, true}},
    {"delete", {0x2E, true}},      {"f1", {112, false}},           {"f2", {113, false}},
    {"f3", {114, false}},          {"f4", {115, false}},           {"f5", {116, false}},
    {"f6", {117, false}},          {"f7", {118, false}},           {"f8", {119, false}},
    {"f9", {120, false}},          {"f10", {121, false}},          {"f11", {122, false}},
    {"f12", {123, false}},
}};

// Names the key-state poller tests with side-neutral codes (16, 17, 18), the left Windows
// key and the two extra mouse buttons.
inline constexpr std::array<std::pair<std::string_view, int>, 10> POLL_VK_ALIASES = {{
    {"ctrl", 0x11},
    {"control", 0x11},
    {"shift", 0x10},
    {"alt", 0x12},
    {"win", 0x5B},
    {"windows", 0x5B},
    {"mouse4", 0x05},
    {"xbutton1", 0x05},
    {"mouse5", 0x06},
    {"xbutton2", 0x06},
}};

// Exact lookups: callers trim and lower-case the name first.
std::optional<WinVk> win_vk_lookup(std::string_view name);
std::optional<int> poll_vk_alias_lookup(std::string_view name);

// The records SendInput takes: the platform's own, whose layout is the same.
using ULONG_PTR = qv::win::ULONG_PTR;
using MOUSEINPUT = qv::win::MOUSEINPUT;
using KEYBDINPUT = qv::win::KEYBDINPUT;
using HARDWAREINPUT = qv::win::HARDWAREINPUT;
using INPUT_UNION = qv::win::INPUT_UNION;
using INPUT = qv::win::INPUT;

// One waiting playback job.
struct TtsQueueItem {
  double enqueued_at;  // monotonic seconds
  bool is_prio;
  std::function<void()> job;
};

// The serial speech-playback queue, shared by every caller and the one worker. Every field
// is read and written only while TTS_QUEUE_LOCK is held.
struct TtsQueueState {
  std::mutex TTS_QUEUE_LOCK;  // the lock of TTS_QUEUE_COND
  std::condition_variable TTS_QUEUE_COND;
  std::deque<TtsQueueItem> TTS_QUEUE;
  bool TTS_WORKER_STARTED = false;  // set by the first enqueue, never reset
  int64_t TTS_ACTIVE_JOBS = 0;      // never below 0
};

TtsQueueState& TTS_QUEUE_STATE();

inline constexpr int TTS_QUEUE_MAX_PENDING = 4;
inline constexpr int TTS_PRIORITY_MAX_PENDING = 2;
inline constexpr double TTS_STALE_DROP_SEC = 7.0;
inline constexpr double TTS_BETWEEN_SENTENCES_GAP_SEC = 0.1;

}  // namespace qv::sound_core::detail
