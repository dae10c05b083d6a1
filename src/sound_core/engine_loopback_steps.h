#pragma once
// Steps the two teammate capture paths share (the loopback source and the per-process run):
// the mix-down to mono, the silence owed after an empty wait and the segmenter set for teammate
// speech.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sound_core/segmenter.h"

namespace qv::sound_core::detail {

// Frames per chunk on both paths.
inline constexpr int64_t kLoopbackChunkFrames = 4096;

// Interleaved PCM16 to mono: per whole frame the int32 sum of its samples divided by the channel
// count, truncated toward zero; one channel passes unchanged; a trailing partial frame is dropped.
std::string mix_down_to_mono(std::string_view interleaved, int64_t channels);

// The time no delivered audio accounts for, which an empty wait owes the segmenter as silence
// and the guard as unvoiced time. Audio arriving accounts for everything up to its arrival; the
// chunk then on its way gets one chunk period before its absence counts, so a steady stream whose
// chunks come further apart than the wait is never owed anything between them.
class SilenceAccount {
 public:
  SilenceAccount(double chunk_sec, double now) : chunk_sec_(chunk_sec), accounted_until_(now) {}
  void audio_arrived(double now) { accounted_until_ = std::max(accounted_until_, now); }
  // The silence chunks owed at `now`, taken as fed: the uncovered time in chunks, halves to even,
  // 0 up to half a chunk, at most 80. Time beyond the 80 is forgotten, so a stalled
  // thread does not flood the segmenter.
  int64_t take_silence(double now);

 private:
  double chunk_sec_;
  double accounted_until_;
};

// Feeds `steps` chunks of digital silence. With `stop_at_utterance` it stops at the first
// utterance they finish and answers it; otherwise finished utterances are dropped.
std::optional<std::pair<std::string, double>> fill_silence(UtteranceSegmenter& segmenter, int64_t steps,
                                                           double chunk_sec, bool echo_gated,
                                                           bool stop_at_utterance);

// The loopback segmenter's silence timeout: max(0.38, min(engine's timeout, 0.45)).
double loopback_silence_timeout(double engine_silence_timeout_sec);

// The run's segmenter: 4.2 s at most, 0.24 s of speech and 0.4 s in all, adaptive noise floor.
UtteranceSegmenter make_loopback_segmenter(double rate, double rms_threshold, double chunk_sec,
                                           double engine_silence_timeout_sec);

// Before every step: the engine's current threshold and silence timeout.
void apply_loopback_settings(UtteranceSegmenter& segmenter, double loopback_rms_threshold,
                             double engine_silence_timeout_sec);

}  // namespace qv::sound_core::detail
