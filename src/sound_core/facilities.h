#pragma once
// The audio module's four optional facilities. Each is probed once, when the module loads,
// without opening a device; a facility whose probe fails for any reason leaves its handle
// empty and the operations that need it take their fallback. Tests swap the whole set of
// handles for a scope.
#include <functional>
#include <optional>
#include <string>

#include "common/scoped_override.h"

namespace qv::sound_core {

// A loaded facility: the library that answered its probe and the version it reported.
struct Facility {
  std::string library;
  std::string version;
};

struct FacilityHandles {
  std::optional<Facility> numeric;        // numeric arrays with a real FFT (FFTW)
  // The audio stream library (the original's PortAudio; here the sound server's libpulse):
  // device queries, microphone and output streams.
  std::optional<Facility> portaudio;
  std::optional<Facility> sndfile;        // libsndfile
  std::optional<Facility> keyboard_hook;  // X11 key hooks and synthetic input
};

// The handles in force: a test override when one is in place, else the ones decided at load.
const FacilityHandles& facility_handles();

// Runs one probe; any failure it raises leaves the handle empty.
std::optional<Facility> probe_facility(const std::function<Facility()>& load) noexcept;

// The four real probes, in the load's order.
FacilityHandles probe_all_facilities() noexcept;

namespace detail {
std::atomic<const FacilityHandles*>& facility_handles_slot();
}  // namespace detail
// Puts other handles in force until destroyed. Not for use while other threads may be
// starting to read handles they expect to stay the same for a whole call.
using ScopedFacilityOverride = ScopedValueOverride<FacilityHandles, detail::facility_handles_slot>;

}  // namespace qv::sound_core
