// The audio device lists for the page, and the gate every voice capture asks first.
#include <mutex>

#include "main_shell/bridge.h"
#include "main_shell/bridge_devices.h"
#include "main_shell/page_script.h"

namespace qv::main_shell {
namespace {

std::mutex& listing_mutex() {
  static std::mutex m;
  return m;
}
// The one process-wide override, empty when the real device listing applies. Touch it only while
// holding listing_mutex().
AudioDeviceListing& listing_slot() {
  static AudioDeviceListing slot;
  return slot;
}

// Turns each entry into a two-element array: index 3 with label "Mic" gives [[3,"Mic"]], and no
// entries give [] and not null.
json pairs_json(const std::vector<sound_core::AudioDeviceEntry>& entries) {
  json out = json::array();
  for (const auto& [index, label] : entries) out.push_back(json::array({index, label}));
  return out;
}

}  // namespace

// The override is copied under the lock and called after it is released, so a slow listing blocks
// nobody and one that itself changes the override cannot deadlock.
sound_core::AudioDeviceLists list_bridge_audio_devices() {
  AudioDeviceListing listing;
  {
    std::lock_guard<std::mutex> lock(listing_mutex());
    listing = listing_slot();
  }
  return listing ? listing() : sound_core::list_audio_devices_detailed();
}

// Keeps the listing it replaces, so nested scopes unwind correctly as long as they end in reverse
// order.
ScopedAudioDeviceListingOverride::ScopedAudioDeviceListingOverride(AudioDeviceListing listing) {
  std::lock_guard<std::mutex> lock(listing_mutex());
  previous_ = std::exchange(listing_slot(), std::move(listing));
}

ScopedAudioDeviceListingOverride::~ScopedAudioDeviceListingOverride() {
  std::lock_guard<std::mutex> lock(listing_mutex());
  listing_slot() = std::move(previous_);
}

json DesktopWebViewBridge::refresh_audio_devices() {
  json lists;
  {
    // One whole listing per cache value; a failed listing leaves the previous one.
    std::lock_guard<std::mutex> lock(_audio_refresh_lock);
    const sound_core::AudioDeviceLists found = list_bridge_audio_devices();
    lists = json{{"inputs", pairs_json(found.inputs)},
                 {"outputs", pairs_json(found.outputs)},
                 {"loopbacks", pairs_json(found.loopbacks)}};
    _audio_devices_cache.store(lists);
  }
  // Sent after the refresh lock is released; a listing that throws never gets here.
  _eval_js(page_script("__qvPopulateAudioDevices", {lists}));
  return json{{"ok", true}};
}

// Does not wait for the user's answer: false means the prompt was requested and the caller must
// give up this attempt, as _toggle_loopback_hotkey does.
bool DesktopWebViewBridge::_require_voice_consent_or_prompt() {
  if (voice_consent_accepted.load()) return true;
  _eval_js(page_script("__qvOpenVoiceConsent"));
  return false;
}

}  // namespace qv::main_shell
