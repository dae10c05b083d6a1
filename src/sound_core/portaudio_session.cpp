#include "sound_core/portaudio_session.h"

#include <string>

#include "sound_core/audio_devices.h"

namespace qv::sound_core {

std::recursive_mutex& portaudio_lock() {
  static auto* m = new std::recursive_mutex;  // never destroyed: playback threads may outlive exit
  return *m;
}

void portaudio_check(PaError err, const char* what) {
  if (err != paNoError) throw PortAudioError(std::string(what) + ": " + Pa_GetErrorText(err));
}

void ensure_portaudio_initialised() {
  static bool initialised = false;  // guarded by portaudio_lock()
  if (initialised) return;
  portaudio_check(Pa_Initialize(), "Pa_Initialize");
  initialised = true;
}

void close_portaudio_stream(PaStream*& stream) {
  std::lock_guard<std::recursive_mutex> lock(portaudio_lock());
  if (!stream) return;
  PaStream* s = stream;
  stream = nullptr;
  portaudio_check(Pa_CloseStream(s), "Pa_CloseStream");
}

}  // namespace qv::sound_core
