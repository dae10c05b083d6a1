#pragma once
// The speech-clarity filter for one finished microphone utterance: a zero-phase high-pass
// (raised cosine from 55 Hz to 105 Hz) over one FFT of the whole utterance, levelling of
// quiet speech toward 0.125 of full scale (at most x2.2) and a soft tanh limiter.
#include <string>
#include <string_view>

namespace qv::sound_core {

// New PCM16 audio with the same number of whole samples (an odd trailing byte is dropped);
// the input unchanged when it holds fewer than 64 samples or the numeric-array facility is
// absent. Stateless: any thread, concurrently.
std::string enhance_pcm16_speech_clarity(std::string_view pcm_bytes, double sample_rate = 16000);

}  // namespace qv::sound_core
