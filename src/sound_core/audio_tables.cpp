/*
 * Finds keys by scanning the fixed tables, and hands out the single speech-playback queue state
 * without locking it.
 */
#include "sound_core/audio_tables.h"

namespace qv::sound_core::detail {
namespace {

template <class Table>
auto find_row(const Table& table, std::string_view name) -> std::optional<typename Table::value_type::second_type> {
  for (const auto& [key, value] : table) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<WinVk> win_vk_lookup(std::string_view name) { return find_row(WIN_VK_MAP, name); }

// Not interchangeable with win_vk_lookup: "ctrl" gives 0x11 here but 0xA2 there, and "mouse4" is
// found only here.
std::optional<int> poll_vk_alias_lookup(std::string_view name) { return find_row(POLL_VK_ALIASES, name); }

TtsQueueState& TTS_QUEUE_STATE() {
  static TtsQueueState* s = new TtsQueueState;  // never destroyed: the worker is a daemon thread
  return *s;
}

}  // namespace qv::sound_core::detail
