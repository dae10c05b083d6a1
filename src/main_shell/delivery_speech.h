#pragma once
// Where delivery hands a line's speech: the audio module's serial playback queue. A test puts
// its own queue in place for a scope to see the jobs delivery makes.
#include <atomic>
#include <functional>

#include "common/scoped_override.h"
#include "sound_core/tts_playback.h"

namespace qv::main_shell {

using SpeechQueue = std::function<void(sound_core::TtsPlaybackJob job)>;

// play_tts_with_effect_async, or the queue a scope installed. Returns at once.
void queue_tts_playback(sound_core::TtsPlaybackJob job);

namespace detail {
std::atomic<const SpeechQueue*>& speech_queue_slot();
}  // namespace detail
// Puts `queue` in place until destroyed (one at a time; install before deliveries start).
using ScopedSpeechQueueOverride = ScopedValueOverride<SpeechQueue, detail::speech_queue_slot>;

}  // namespace qv::main_shell
