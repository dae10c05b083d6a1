#include "sound_core/facilities.h"

#include <X11/XKBlib.h>
#include <fftw3.h>
#include <pulse/version.h>
#include <sndfile.h>

#include <atomic>
#include <stdexcept>

namespace qv::sound_core {
namespace {

const FacilityHandles& loaded_handles() {
  static const FacilityHandles* handles = new FacilityHandles(probe_all_facilities());  // never destroyed
  return *handles;
}

// Decided while the library loads, before any of its operations can run.
[[maybe_unused]] const bool kDecidedAtLoad = (loaded_handles(), true);

Facility probe_fftw() {
  // The version string is data inside libfftw3: reading it touches no planner and no device.
  const char* v = fftw_version;
  if (!v || !*v) throw std::runtime_error("fftw reports no version");
  return {"libfftw3", v};
}

Facility probe_audio_streams() {
  // The version is data inside libpulse: reading it connects to no server and opens no device.
  const char* v = pa_get_library_version();
  if (!v || !*v) throw std::runtime_error("libpulse reports no version");
  return {"libpulse", v};
}

Facility probe_sndfile() {
  const char* v = sf_version_string();
  if (!v || !*v) throw std::runtime_error("libsndfile reports no version");
  return {"libsndfile", v};
}

Facility probe_keyboard_hook() {
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (!XkbLibraryVersion(&major, &minor)) throw std::runtime_error("libX11 XKB version mismatch");
  return {"libX11", std::to_string(major) + "." + std::to_string(minor)};
}

}  // namespace

std::atomic<const FacilityHandles*>& detail::facility_handles_slot() {
  static std::atomic<const FacilityHandles*> slot{nullptr};
  return slot;
}

const FacilityHandles& facility_handles() {
  const FacilityHandles* p = detail::facility_handles_slot().load(std::memory_order_acquire);
  return p ? *p : loaded_handles();
}

std::optional<Facility> probe_facility(const std::function<Facility()>& load) noexcept {
  try {
    return load();
  } catch (...) {
    return std::nullopt;
  }
}

FacilityHandles probe_all_facilities() noexcept {
  FacilityHandles h;
  h.numeric = probe_facility(probe_fftw);
  h.portaudio = probe_facility(probe_audio_streams);
  h.sndfile = probe_facility(probe_sndfile);
  h.keyboard_hook = probe_facility(probe_keyboard_hook);
  return h;
}

}  // namespace qv::sound_core
