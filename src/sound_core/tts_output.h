#pragma once
// What speech playback needs from its surroundings, each replaceable for a test's scope: the
// output devices (the sound server by default: one blocking write per stream, never a callback), the
// decoder of synthesized audio (libsndfile, from memory or from a file), the vendor adapter used
// when a job brings no synthesizer, and the push-to-talk key press.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/scoped_override.h"
#include "sound_core/sample_buffer.h"
#include "voice_vendor/vendor.h"

namespace qv::sound_core {

// libsndfile cannot read the audio.
class SndfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One opened output stream of 32-bit float frames. Closed by the destructor if still open.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void start() = 0;
  // Blocks until every frame is handed to the device; `interleaved` holds frames * channels.
  virtual void write_all(const float* interleaved, size_t frames) = 0;
  // Returns once everything written has been played.
  virtual void stop() = 0;
  virtual void close() = 0;  // idempotent
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Absent device: the system's default output. Throws (PortAudioError) when it cannot open.
  virtual std::unique_ptr<OutputStream> open_output(std::optional<int> device, int sample_rate, int channels) = 0;
  // The device's default rate; absent when the device has no description or reports no rate.
  virtual std::optional<double> default_output_rate(std::optional<int> device) = 0;
};

// Decoded speech: mono as a one-dimensional buffer, several channels as frames by channels.
struct DecodedAudio {
  SampleBuffer samples;
  int sample_rate = 0;
};

class SpeechDecoder {
 public:
  virtual ~SpeechDecoder() = default;
  virtual DecodedAudio decode_bytes(std::string_view bytes) = 0;   // SndfileError
  virtual DecodedAudio decode_file(const std::string& path) = 0;   // SndfileError
};

using VendorFactory = std::function<std::unique_ptr<voice_vendor::VoiceVendor>()>;
using PttKeyPress = std::function<bool(const std::string& key_name, bool pressed)>;

// Unset members keep the defaults: the sound server, libsndfile, build_voice_vendor() with no
// arguments, and the synthetic push-to-talk key press.
struct TtsPlaybackSeams {
  AudioOutput* output = nullptr;
  SpeechDecoder* decoder = nullptr;
  VendorFactory build_vendor;
  PttKeyPress press_or_release_ptt_key;
};

AudioOutput& tts_audio_output();
SpeechDecoder& tts_speech_decoder();
std::unique_ptr<voice_vendor::VoiceVendor> tts_build_vendor();
bool tts_press_or_release_ptt_key(const std::string& key_name, bool pressed);

namespace detail {
std::atomic<const TtsPlaybackSeams*>& tts_playback_seams_slot();
}  // namespace detail
// Puts `seams` in force until destroyed (one at a time; not while a playback is starting).
using ScopedTtsPlaybackSeams = ScopedValueOverride<TtsPlaybackSeams, detail::tts_playback_seams_slot>;

// A readable name of a failure's type for texts the user sees ("PortAudioError", "SndfileError",
// "invalid_argument", "runtime_error", ... "exception").
std::string tts_error_type_name(const std::exception& e);

}  // namespace qv::sound_core
