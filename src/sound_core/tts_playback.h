#pragma once
// Speaking a line: a playback job is queued on the serial queue and, on its worker, synthesized
// (the caller's synthesizer, else a vendor adapter), decoded, shaped by the voice preset and
// played at the same time on the game device (holding the game's push-to-talk key when given)
// and on the default output (the headphone copy). Failures arrive as texts at `on_error`; the
// caller is never held up and never sees an exception from playback.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sound_core/sample_buffer.h"
#include "sound_core/tts_queue.h"

namespace qv::sound_core {

// (text, language code) -> the speech as MP3 bytes, possibly empty.
using TtsSynthesizer = std::function<std::string(const std::string& text, const std::string& lang_code)>;
using TtsCallback = std::function<void()>;
using TtsErrorCallback = std::function<void(const std::string& message)>;
using TtsKeyCallback = std::function<void(const std::string& key_name)>;

// One request, one field per parameter of play_tts_with_effect_async, with its defaults.
struct TtsPlaybackJob {
  std::string text;
  std::string lang_code = "tr";
  std::string preset = "normal";
  std::optional<int> game_device_index = std::nullopt;  // none: no game playback
  double game_volume = 0.4;
  bool monitor_headphone = true;
  double headphone_volume = 0.25;
  TtsSynthesizer synthesizer = nullptr;  // none: the vendor adapter of build_voice_vendor()
  std::optional<std::string> auto_ptt_key = std::nullopt;
  std::string voice_gender = "auto";
  TtsCallback on_playback_start = nullptr;
  TtsCallback on_playback_end = nullptr;  // only after a start that returned normally
  TtsErrorCallback on_error = nullptr;    // may be called from the worker and both playback threads
  TtsKeyCallback on_synthetic_key_start = nullptr;
  TtsKeyCallback on_synthetic_key_end = nullptr;
  bool priority_latest = false;
};

// Trims the text; a blank text, or no audio stream library or libsndfile decoder, queues nothing.
void play_tts_with_effect_async(TtsPlaybackJob job);
void play_tts_with_effect_async(TtsPlaybackJob job, TtsSerialQueue& queue);

// The run of one queued job (its text already trimmed), on the queue's worker.
void _worker(const TtsPlaybackJob& job);

// Plays `samples` (mono, or frames by channels) at `samplerate` on one output device and returns
// once it has been played. The gain is held within 0.05..1.5. With a key, the key is pressed
// (after on_synthetic_key_start), the output starts 0.08 s later, and the key goes up 0.18 s
// after the last sample (then on_synthetic_key_end). A device that refuses the first attempt
// gets a second at its default rate (at least 8000, 48000 when it has none), resampled; when
// that fails too, on_error receives "Ses çıkışı açılamadı (<type>): <message>".
void _play_on_output_stream(const SampleBuffer& samples, int samplerate, double volume,
                            std::optional<int> device_index = std::nullopt,
                            const std::optional<std::string>& auto_ptt_key = std::nullopt,
                            const TtsErrorCallback& on_error = nullptr,
                            const TtsKeyCallback& on_synthetic_key_start = nullptr,
                            const TtsKeyCallback& on_synthetic_key_end = nullptr);

// Reads a line softly on the headphones only ("normal" preset, no game device).
void speak_to_headphone_async(const std::string& text, const std::string& lang_code = "tr", double volume = 0.7);

// The default voice of a language: the "auto" choice of the voice tables.
std::string _resolve_tts_voice(std::string_view lang_code);

}  // namespace qv::sound_core
