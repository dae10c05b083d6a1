#pragma once
// Is this speech? The per-chunk test the segmenter asks (level gate, then speech-band
// share, spectral flatness and zero-crossing rate from one windowed FFT of the chunk), and
// the speech-band measurement of a whole teammate clip that decides whether it is sent on.
#include <optional>
#include <string_view>

namespace qv::sound_core {

// One PCM16 mono chunk: true when its level reaches `rms_threshold` (int16 units) and, with
// the numeric-array facility and at least 128 samples, its spectrum and zero crossings look
// like speech. Pure; NaN or infinite `sample_rate` reaching the analysis is std::invalid_argument.
bool is_speech_frame(std::string_view pcm_bytes, double sample_rate = 16000, double rms_threshold = 300.0);

// The level and band shares of one WAV clip, in full-scale units (1.0 = 32768).
struct SpeechBandMetrics {
  double rms = 0.0;        // before DC removal, to 4 decimals
  double sp_ratio = 0.0;   // share of power in 200..3400 Hz, to 3 decimals
  double low_ratio = 0.0;  // share below 200 Hz (DC included), to 3 decimals
  bool operator==(const SpeechBandMetrics&) const = default;
};

// The least `sp_ratio` of a clip that counts as teammate speech.
inline constexpr double LOOPBACK_SPEECH_BAND_MIN_RATIO = 0.5;

// Nothing when the clip cannot be measured: not 16-bit PCM RIFF/WAVE, fewer than 256 frames
// declared or held, or the numeric-array facility absent.
std::optional<SpeechBandMetrics> compute_wav_speech_band_metrics(std::string_view wav_bytes);

// A clip that cannot be measured passes; otherwise its reported `sp_ratio` must reach the ratio.
bool is_loopback_speech_clip(std::string_view wav_bytes, double min_speech_band_ratio = LOOPBACK_SPEECH_BAND_MIN_RATIO);

}  // namespace qv::sound_core
