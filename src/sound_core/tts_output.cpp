/*
 * Chooses, at each call, between a replacement set in the playback seams and the default behaviour
 * for output, decoding, vendor building and the key press. All four read one atomic slot, and a
 * null slot or an unset member falls through to the default. The slot holds a bare pointer, so the
 * seams must outlive the calls that use them. Separately, failures are turned into short type
 * names.
 */
#include "sound_core/tts_output.h"

#include <atomic>
#include <new>
#include <system_error>

#include "sound_core/audio_devices.h"
#include "sound_core/input_send.h"
#include "voice_vendor/vendor_factory.h"

namespace qv::sound_core {

// Defined by the technology files.
AudioOutput& pulse_output();
SpeechDecoder& sndfile_decoder();

std::atomic<const TtsPlaybackSeams*>& detail::tts_playback_seams_slot() {
  static std::atomic<const TtsPlaybackSeams*> slot{nullptr};
  return slot;
}

namespace {

const TtsPlaybackSeams* seams() { return detail::tts_playback_seams_slot().load(std::memory_order_acquire); }

}  // namespace

AudioOutput& tts_audio_output() {
  // The slot is loaded once into `s`, so the test and the use see the same seams even if the slot
  // changes meanwhile.
  const auto* s = seams();
  return s && s->output ? *s->output : pulse_output();
}

SpeechDecoder& tts_speech_decoder() {
  const auto* s = seams();
  return s && s->decoder ? *s->decoder : sndfile_decoder();
}

std::unique_ptr<voice_vendor::VoiceVendor> tts_build_vendor() {
  const auto* s = seams();
  if (s && s->build_vendor) return s->build_vendor();
  return voice_vendor::build_voice_vendor();
}

bool tts_press_or_release_ptt_key(const std::string& key_name, bool pressed) {
  const auto* s = seams();
  if (s && s->press_or_release_ptt_key) return s->press_or_release_ptt_key(key_name, pressed);
  return _press_or_release_ptt_key(key_name, pressed);
}

// Derived types must be tested before their bases. SndfileError is a runtime_error, so testing
// runtime_error first would hide its name; invalid_argument and logic_error are ordered for the
// same reason.
std::string tts_error_type_name(const std::exception& e) {
  if (dynamic_cast<const PortAudioError*>(&e)) return "PortAudioError";
  if (dynamic_cast<const SndfileError*>(&e)) return "SndfileError";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "invalid_argument";
  if (dynamic_cast<const std::system_error*>(&e)) return "system_error";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "bad_alloc";
  if (dynamic_cast<const std::runtime_error*>(&e)) return "runtime_error";
  if (dynamic_cast<const std::logic_error*>(&e)) return "logic_error";
  return "exception";
}

}  // namespace qv::sound_core
