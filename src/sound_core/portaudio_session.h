#pragma once
// The one PortAudio session of the process, shared by capture and speech output: one lock that
// every PortAudio call except a stream's own I/O takes, and initialisation on first use (never at
// load, never terminated: daemon threads may still hold streams while the process exits).
#include <portaudio.h>

#include <mutex>

namespace qv::sound_core {

std::recursive_mutex& portaudio_lock();
// Throws PortAudioError "<what>: <PortAudio's text>" for any result but paNoError.
void portaudio_check(PaError err, const char* what);
// Caller holds portaudio_lock().
void ensure_portaudio_initialised();
// Closes `stream` under the lock and forgets it (a second close does nothing); PortAudioError.
void close_portaudio_stream(PaStream*& stream);

}  // namespace qv::sound_core
