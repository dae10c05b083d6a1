#pragma once
// Voice presets for synthesized speech, the length-preserving pitch shift they use, and the
// linear resampler of the output routine. All three are pure functions: no state, no I/O, no
// threads; the only randomness (the radio hiss) is reseeded on every call, so equal inputs give
// equal outputs, and any number of threads may call them at once.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "sound_core/audio_module.h"  // VOICE_EFFECT_PRESETS
#include "sound_core/sample_buffer.h"

namespace qv::sound_core {

// The preset's chain on `samples` (any shape; the result has the input's shape). The preset is
// trimmed and lower-cased; empty or unknown means "normal" (the final clip alone). Rates below
// 8000 Hz count as 8000 Hz. A buffer without samples comes back as it is.
SampleBuffer apply_voice_effect(const SampleBuffer& samples, int sample_rate, std::string_view preset = "normal");
std::optional<SampleBuffer> apply_voice_effect(const std::optional<SampleBuffer>& samples, int sample_rate,
                                               std::string_view preset = "normal");

// Scales every frequency of `mono` by `semitone_ratio` (a frequency ratio, despite the name)
// and keeps its length: a Hann overlap-add stretch, then linear interpolation back to n.
// Fewer than 2048 samples, or a ratio within 0.02 of 1, come back unchanged. A ratio of 0, NaN
// or an infinity, or one that would stretch the signal past 2^31 samples: std::invalid_argument.
std::vector<float> _pitch_shift_preserve_len(const std::vector<float>& mono, double semitone_ratio);

// `data` from `src_rate` to `dst_rate` by linear interpolation, column by column, keeping the
// shape's form. Unchanged when a rate is 0 or less, the rates are equal, or fewer than 2 frames.
SampleBuffer _resample_linear(const SampleBuffer& data, int src_rate, int dst_rate);

namespace detail {

// The frequency-domain gain rules of the presets.
enum class GainRule { calm_eq, deep_warm, radio_mask, radio_hiss, bassboost_boomy };

// One gain per bin of a real transform of length n at rate `sr` (n / 2 + 1 values).
std::vector<float> gain_table(GainRule rule, size_t n, int sr);

// The radio preset's push-to-talk click (70 ms) added to the first samples of `out`, and its
// roger beep (80 ms) to the last; squeezed into the whole buffer when it is shorter, left out
// below 13 (click) and 17 (beep) samples.
void add_radio_click(std::vector<float>& out, int sr);
void add_radio_beep(std::vector<float>& out, int sr);

// R(x): nearest integer, an exact half to the even neighbour.
long long round_half_even(double x);

// `count` evenly spaced positions from 0 to src_len - 1 (the last exactly src_len - 1; a single
// position is 0), each the linear interpolation of src[0], src[stride], ... src[(src_len-1)*stride]
// computed in double, written to out[0], out[out_stride], ... as floats. src_len >= 1.
void interpolate_evenly(const float* src, size_t src_len, size_t stride, float* out, size_t count,
                        size_t out_stride);

// The sizes the pitch shift works with for n samples at ratio r (n >= 2048, |r - 1| >= 0.02).
struct PitchShiftPlan {
  size_t hop_ana = 0;
  size_t comp_len = 0;
  size_t frames = 0;
  size_t valid_len = 0;
};
PitchShiftPlan pitch_shift_plan(size_t n, double semitone_ratio);

}  // namespace detail
}  // namespace qv::sound_core
