#pragma once
// The audio module's set-up: the product modules it requires (bound by address when the
// library loads, so the loader refuses it when one is missing), the module state shared by
// the device listing and the loopback worker, and the voice presets.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::sound_core {

// Voice preset key -> display label, in this order. Only the keys are read: a key that is
// not here plays like "normal".
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> VOICE_EFFECT_PRESETS = {{
    {"normal", "Normal (Standart Net Ses)"},
    {"calm", "Sakin / Nötr (Yumuşak Pürüzsüz Ton)"},
    {"radio", "Telsiz (Walkie-Talkie / Radio Efekti)"},
    {"deep", "Derin Stüdyo Tonu"},
    {"bassboost_troll", "Bassboost Troll Modu (Kulak Tırmalayan)"},
}};

// (device index, label) of one audio device.
using AudioDeviceEntry = std::pair<int, std::string>;

namespace detail {

// One member of a required module, bound by address at load.
struct RequiredMember {
  const char* module;
  const char* member;
  const void* address;
};

// Every bound member, in the modules' required order.
const std::vector<RequiredMember>& required_members();

// Serialises every use of a loopback-capable PortAudio instance between the device listing
// and the loopback worker. Re-entrant.
std::recursive_mutex& PORTAUDIO_WPATCH_LOCK();

// Loopback captures open on that binding, never below 0. Each call takes the lock itself
// (a holder may call them), so the count never changes outside it.
int64_t PORTAUDIO_LOOPBACK_ACTIVE();
void raise_portaudio_loopback_active();
void lower_portaudio_loopback_active();

// The device listing's cached loopback sources; read and replaced under the same lock.
std::vector<AudioDeviceEntry> LAST_LOOPBACK_DEVICES();
void set_last_loopback_devices(std::vector<AudioDeviceEntry> devices);

}  // namespace detail
}  // namespace qv::sound_core
