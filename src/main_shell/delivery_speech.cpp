#include "main_shell/delivery_speech.h"

#include <atomic>

namespace qv::main_shell {
namespace {

std::atomic<const SpeechQueue*>& speech_queue_slot() {
  static std::atomic<const SpeechQueue*> slot{nullptr};
  return slot;
}

}  // namespace

void queue_tts_playback(sound_core::TtsPlaybackJob job) {
  if (const SpeechQueue* queue = speech_queue_slot().load(std::memory_order_acquire)) {
    (*queue)(std::move(job));
    return;
  }
  sound_core::play_tts_with_effect_async(std::move(job));
}

ScopedSpeechQueueOverride::ScopedSpeechQueueOverride(SpeechQueue queue)
    : queue_(std::move(queue)), previous_(speech_queue_slot().exchange(&queue_, std::memory_order_acq_rel)) {}

ScopedSpeechQueueOverride::~ScopedSpeechQueueOverride() {
  speech_queue_slot().store(previous_, std::memory_order_release);
}

}  // namespace qv::main_shell
