// PortAudio's JACK host API opens a JACK client at start-up, and libjack first opens its per-user
// metadata database in /dev/shm (one per machine user, shared by every process of every test
// run). Test programs of several runs at once, or one killed in there, leave its lock held and
// the next start-up waits for ever. The test services run no JACK server: the test programs
// answer the open themselves (the executable's symbol comes first in the lookup), so PortAudio
// finds no JACK at once, as it does on a machine without one.
#include <cstdarg>

extern "C" {

__attribute__((visibility("default"))) void* jack_client_open(const char* /*client_name*/, int /*options*/,
                                                              int* status, ...) {
  constexpr int kJackFailure = 0x01, kJackServerFailed = 0x10;
  if (status) *status = kJackFailure | kJackServerFailed;
  return nullptr;
}

}  // extern "C"
