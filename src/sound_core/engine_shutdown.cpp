// The engine's shutdown, called once by the bridge: the hotkeys and their dispatcher first, so
// no key starts a new take while the capture modes are stopped.
#include "sound_core/capture_engine.h"

namespace qv::sound_core {

void LiveAudioCaptureEngine::shutdown() {
  _stop_hotkey_dispatcher();
  stop_mic_vad();
  stop_loopback();
  if (mic_active()) stop_mic_capture();
}

}  // namespace qv::sound_core
