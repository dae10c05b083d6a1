/*
 * Gives each speech job to exactly one taker; the slot holds a bare pointer, so an installed queue
 * must outlive any call that loaded it.
 */
#include "main_shell/delivery_speech.h"

#include <atomic>

namespace qv::main_shell {

std::atomic<const SpeechQueue*>& detail::speech_queue_slot() {
  static std::atomic<const SpeechQueue*> slot{nullptr};
  return slot;
}

void queue_tts_playback(sound_core::TtsPlaybackJob job) {
  if (const SpeechQueue* queue = detail::speech_queue_slot().load(std::memory_order_acquire)) {
    (*queue)(std::move(job));
    return;
  }
  sound_core::play_tts_with_effect_async(std::move(job));
}

}  // namespace qv::main_shell
