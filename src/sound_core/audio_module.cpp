/*
 * Takes the addresses of functions and data in other product libraries while this library loads,
 * and keeps the loopback count and device cache behind one lock. A namespace-scope initialiser
 * runs three steps in order: the address table, the facility probe, then the shared state. Each is
 * built on first call, so code that runs earlier in start-up still gets a finished object.
 * Afterwards the listing reads the count and cache through the accessors below, which lock for
 * themselves.
 */
#include "sound_core/audio_module.h"

#include <cstring>
#include <string_view>

#include "common/fuzzy.h"
#include "game_tables/game_profiles.h"
#include "game_tables/languages.h"
#include "game_tables/profanity.h"
#include "playback_tap/playback_tap_stream.h"
#include "relay_kit/ring_buffer.h"
#include "slang_packs/jargon_packs.h"
#include "sound_core/facilities.h"
#include "voice_vendor/vendor_factory.h"
#include "voice_vendor/voice_choice.h"

namespace qv::sound_core::detail {
namespace {

template <class F>
const void* function_address(F* f) {
  return reinterpret_cast<const void*>(f);
}

// A non-virtual member function's entry point (the first word of its pointer-to-member).
template <class M>
const void* member_address(M m) {
  // Keeps the copy below from reading past the end of the pointer-to-member.
  static_assert(sizeof(M) >= sizeof(void*));
  const void* p = nullptr;
  // Copied bytewise because C++ has no cast from a pointer-to-member to an object pointer.
  std::memcpy(&p, &m, sizeof p);
  return p;
}

struct WpatchState {
  // Recursive because list_loopbacks holds it while it calls the accessors, which lock again; a
  // plain mutex would deadlock there.
  std::recursive_mutex lock;
  int64_t loopback_active = 0;
  std::vector<AudioDeviceEntry> last_loopback_devices;
};

WpatchState& wpatch_state() {
  static WpatchState* s = new WpatchState;  // never destroyed: daemon threads may use it during exit
  return *s;
}

}  // namespace

// Data rows hold the object's address and function rows the entry point; a class is represented by
// one of its member functions. The casts fix the exact signature, so a changed one stops the
// build.
const std::vector<RequiredMember>& required_members() {
  // Built when the library loads (see below); the addresses are load-time relocations.
  static const auto* members = new std::vector<RequiredMember>{
      {"game_tables", "GAME_PROFILES", &qv::game_tables::GAME_PROFILES},
      {"game_tables", "LANGUAGE_OPTIONS", &qv::game_tables::LANGUAGE_OPTIONS},
      {"game_tables", "R6_GAMER_AND_SWEAR_PHRASES", &qv::game_tables::R6_GAMER_AND_SWEAR_PHRASES},
      {"game_tables", "filter_profanity", function_address(&qv::game_tables::filter_profanity)},
      {"common", "fuzzy_score",
       function_address(static_cast<double (*)(std::string_view, std::string_view)>(&qv::fuzzy_score))},
      {"relay_kit", "AudioRingBuffer",
       member_address(static_cast<std::string (qv::relay_kit::AudioRingBuffer::*)() const>(
           &qv::relay_kit::AudioRingBuffer::read_available))},
      {"slang_packs", "load_active_jargon_packs", function_address(&qv::slang_packs::load_active_jargon_packs)},
      {"voice_vendor", "build_voice_vendor",
       function_address(static_cast<std::unique_ptr<qv::voice_vendor::VoiceVendor> (*)(
                            const qv::voice_vendor::VoiceVendorArgs&)>(&qv::voice_vendor::build_voice_vendor))},
      {"voice_vendor", "resolve_tts_voice_for_lang",
       function_address(static_cast<std::string (*)(std::string_view, std::string_view)>(
           &qv::voice_vendor::resolve_tts_voice_for_lang))},
      {"playback_tap", "PlaybackTapStream", member_address(&qv::playback_tap::PlaybackTapStream::read_available_pcm16)},
      {"playback_tap", "is_playback_tap_supported", function_address(&qv::playback_tap::is_playback_tap_supported)},
  };
  return *members;
}

namespace {
// The load: required members bound, then the four facilities probed, then the module state.
[[maybe_unused]] const bool kLoaded = (required_members(), facility_handles(), wpatch_state(), true);
}  // namespace

std::recursive_mutex& PORTAUDIO_WPATCH_LOCK() { return wpatch_state().lock; }

// The count may change as soon as this returns. A caller that acts on it must hold
// PORTAUDIO_WPATCH_LOCK across both the call and the action.
int64_t PORTAUDIO_LOOPBACK_ACTIVE() {
  std::lock_guard<std::recursive_mutex> lock(wpatch_state().lock);
  return wpatch_state().loopback_active;
}

void raise_portaudio_loopback_active() {
  std::lock_guard<std::recursive_mutex> lock(wpatch_state().lock);
  ++wpatch_state().loopback_active;
}

void lower_portaudio_loopback_active() {
  std::lock_guard<std::recursive_mutex> lock(wpatch_state().lock);
  int64_t& n = wpatch_state().loopback_active;
  // Two captures go 2, 1, 0, and a further call stays at 0. At -1, the next raise would give 0 and
  // hide an open capture.
  n = n > 0 ? n - 1 : 0;
}

// Returns a copy made under the lock, so the caller may move from it without touching the cache.
std::vector<AudioDeviceEntry> LAST_LOOPBACK_DEVICES() {
  std::lock_guard<std::recursive_mutex> lock(wpatch_state().lock);
  return wpatch_state().last_loopback_devices;
}

// Stores an empty list too; list_loopbacks skips the call when it found nothing, which preserves
// the last useful listing.
void set_last_loopback_devices(std::vector<AudioDeviceEntry> devices) {
  std::lock_guard<std::recursive_mutex> lock(wpatch_state().lock);
  wpatch_state().last_loopback_devices = std::move(devices);
}

}  // namespace qv::sound_core::detail
