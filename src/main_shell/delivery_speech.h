#pragma once
// Where delivery hands a line's speech: the audio module's serial playback queue. A test puts
// its own queue in place for a scope to see the jobs delivery makes.
#include <functional>

#include "sound_core/tts_playback.h"

namespace qv::main_shell {

using SpeechQueue = std::function<void(sound_core::TtsPlaybackJob job)>;

// play_tts_with_effect_async, or the queue a scope installed. Returns at once.
void queue_tts_playback(sound_core::TtsPlaybackJob job);

// Puts `queue` in place until destroyed (one at a time; install before deliveries start).
class ScopedSpeechQueueOverride {
 public:
  explicit ScopedSpeechQueueOverride(SpeechQueue queue);
  ~ScopedSpeechQueueOverride();
  ScopedSpeechQueueOverride(const ScopedSpeechQueueOverride&) = delete;
  ScopedSpeechQueueOverride& operator=(const ScopedSpeechQueueOverride&) = delete;

 private:
  SpeechQueue queue_;
  const SpeechQueue* previous_;
};

}  // namespace qv::main_shell
