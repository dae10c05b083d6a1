#pragma once
// The device listing the bridge's refresh calls: sound_core's list_audio_devices_detailed,
// unless a test has put its own listing in place for a scope (one that can fail on demand).
#include <functional>

#include "sound_core/audio_devices.h"

namespace qv::main_shell {

using AudioDeviceListing = std::function<sound_core::AudioDeviceLists()>;

// The listing in force.
sound_core::AudioDeviceLists list_bridge_audio_devices();

class ScopedAudioDeviceListingOverride {
 public:
  explicit ScopedAudioDeviceListingOverride(AudioDeviceListing listing);
  ~ScopedAudioDeviceListingOverride();
  ScopedAudioDeviceListingOverride(const ScopedAudioDeviceListingOverride&) = delete;
  ScopedAudioDeviceListingOverride& operator=(const ScopedAudioDeviceListingOverride&) = delete;

 private:
  AudioDeviceListing previous_;
};

}  // namespace qv::main_shell
