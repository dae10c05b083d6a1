// The device listing, and the slots that put a test's backend or binding in force.
#include "sound_core/audio_devices.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "sound_core/facilities.h"

namespace qv::sound_core {

namespace {

std::string label(int64_t index, const std::string& name) { return "[" + std::to_string(index) + "] " + name; }

void list_inputs_and_outputs(AudioDeviceLists& out) {
  if (!facility_handles().portaudio) return;
  try {
    for (const AudioDeviceInfo& d : audio_backend().devices()) {
      if (d.host_api != 0) continue;
      if (d.max_input_channels > 0) out.inputs.emplace_back(d.index, label(d.index, d.name.value_or("Mikrofon")));
      if (d.max_output_channels > 0) out.outputs.emplace_back(d.index, label(d.index, d.name.value_or("Çıkış")));
    }
  } catch (...) {
    // What was listed before the failure stays.
  }
}

// All of it under the loopback lock, so no listing creates or ends an instance beside a
// loopback capture's own, and none at all while a capture is counted and a list is cached.
void list_loopbacks(AudioDeviceLists& out) {
  std::lock_guard<std::recursive_mutex> lock(detail::PORTAUDIO_WPATCH_LOCK());
  std::vector<AudioDeviceEntry> cached = detail::LAST_LOOPBACK_DEVICES();
  if (detail::PORTAUDIO_LOOPBACK_ACTIVE() > 0 && !cached.empty()) {
    out.loopbacks = std::move(cached);
    return;
  }
  std::vector<AudioDeviceEntry> found;
  try {
    std::unique_ptr<LoopbackInstance> instance = loopback_binding().create_instance();
    std::exception_ptr failure;
    try {
      for (const LoopbackSource& s : instance->loopback_devices()) {
        found.emplace_back(static_cast<int>(s.index), label(s.index, s.name));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    instance->terminate();  // also after a failed enumeration
    if (failure) std::rethrow_exception(failure);
    if (!found.empty()) detail::set_last_loopback_devices(found);
    out.loopbacks = std::move(found);
  } catch (...) {
    out.loopbacks = cached.empty() ? std::move(found) : std::move(cached);
  }
}

}  // namespace

std::atomic<AudioBackend*>& detail::audio_backend_slot() {
  static std::atomic<AudioBackend*> slot{nullptr};
  return slot;
}

std::atomic<LoopbackBinding*>& detail::loopback_binding_slot() {
  static std::atomic<LoopbackBinding*> slot{nullptr};
  return slot;
}

AudioBackend& audio_backend() {
  AudioBackend* b = detail::audio_backend_slot().load(std::memory_order_acquire);
  return b ? *b : detail::pulse_backend();
}

LoopbackBinding& loopback_binding() {
  LoopbackBinding* b = detail::loopback_binding_slot().load(std::memory_order_acquire);
  return b ? *b : detail::pulse_loopback_binding();
}

AudioDeviceLists list_audio_devices_detailed() {
  AudioDeviceLists out;
  list_inputs_and_outputs(out);
  list_loopbacks(out);
  return out;
}

std::pair<std::vector<AudioDeviceEntry>, std::vector<AudioDeviceEntry>> list_audio_devices() {
  AudioDeviceLists all = list_audio_devices_detailed();
  return {std::move(all.inputs), std::move(all.loopbacks)};
}

}  // namespace qv::sound_core
