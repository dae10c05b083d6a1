#pragma once
// The speech-clarity filter for one finished microphone utterance: a zero-phase high-pass
// (raised cosine from 55 Hz to 105 Hz) as one transform of the whole utterance, levelling of
// quiet speech toward 0.125 of full scale (at most x2.2) and a soft tanh limiter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sound_core {

// New PCM16 audio with the same number of whole samples (an odd trailing byte is dropped);
// the input unchanged when it holds fewer than 64 samples or the numeric-array facility is
// absent. Stateless: any thread, concurrently.
std::string enhance_pcm16_speech_clarity(std::string_view pcm_bytes, double sample_rate = 16000);

namespace detail {

// The filter's three steps, in order (tests hold the high-pass against a whole-length FFT).
// The whole samples of `pcm_bytes` in full-scale units, their float mean taken off.
std::vector<float> clarity_centered_samples(std::string_view pcm_bytes);
// The gain of the bin at `freq` Hz: 0 up to 55 Hz, a raised cosine to 1 at 105 Hz.
float clarity_gain_at(double freq);
// x <- the inverse real DFT of (the real DFT of x over its full length) x the gain of each
// bin, bin k at k * rate / n Hz, in double and rounded to float. Only bins below 105 Hz
// change, so the low band alone is found and taken off. `rate` is the floored rate.
void clarity_high_pass(std::vector<float>& x, int64_t rate);
// Levelling, limiter and the 16-bit output of the high-passed samples (x is changed).
std::string clarity_level_and_pack(std::vector<float>& x);

}  // namespace detail
}  // namespace qv::sound_core
