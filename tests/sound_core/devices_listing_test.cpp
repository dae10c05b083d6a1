// The device listing on the fake backend and binding: host-API-0 inputs and outputs with
// substitute names, and the loopback list's cache and capture-counter rules.
#include <gtest/gtest.h>

#include "sound_core/audio_devices.h"
#include "sound_core/engine_probe.h"
#include "sound_core/facilities.h"

namespace qv::sound_core::test {
namespace {

using Entries = std::vector<AudioDeviceEntry>;
using qv::test::FakeAudioDevice;

FakeAudioDevice dev(std::optional<std::string> name, int host_api, int in, int out) {
  FakeAudioDevice d;
  d.name = std::move(name);
  d.host_api = host_api;
  d.max_input_channels = in;
  d.max_output_channels = out;
  return d;
}

LoopbackSource source(int64_t index, std::string name) {
  LoopbackSource s;
  s.index = index;
  s.name = std::move(name);
  s.source_name = "monitor." + std::to_string(index);
  return s;
}

class DevicesTest : public EngineTest {
 protected:
  DevicesTest() {
    detail::set_last_loopback_devices({});
    backend_.devices_list = {dev("Mic", 0, 2, 0), dev(std::nullopt, 0, 1, 2), dev("Other API Mic", 1, 2, 2),
                             dev("Speakers", 0, 0, 2), dev("", 0, 1, 0)};
    binding_.sources = {source(3, "Monitor of Game"), source(9, "Monitor of Cable")};
  }
  ~DevicesTest() override { detail::set_last_loopback_devices({}); }

  const Entries game_and_cable{{3, "[3] Monitor of Game"}, {9, "[9] Monitor of Cable"}};
};

TEST_F(DevicesTest, InputsAndOutputsAreTheFirstHostApisWithSubstituteNames) {
  const AudioDeviceLists lists = list_audio_devices_detailed();
  EXPECT_EQ(lists.inputs, (Entries{{0, "[0] Mic"}, {1, "[1] Mikrofon"}, {4, "[4] "}}));
  EXPECT_EQ(lists.outputs, (Entries{{1, "[1] Çıkış"}, {3, "[3] Speakers"}}));
  EXPECT_EQ(lists.loopbacks, game_and_cable);
  const auto two = list_audio_devices();
  EXPECT_EQ(two.first, lists.inputs);
  EXPECT_EQ(two.second, lists.loopbacks);
  EXPECT_EQ(binding_.created(), 2);
  EXPECT_EQ(binding_.terminated(), 2);
}

TEST_F(DevicesTest, WithoutTheAudioLibraryOnlyLoopbacksAreListed) {
  FacilityHandles h = facility_handles();
  h.portaudio.reset();
  ScopedFacilityOverride none(h);
  const AudioDeviceLists lists = list_audio_devices_detailed();
  EXPECT_TRUE(lists.inputs.empty());
  EXPECT_TRUE(lists.outputs.empty());
  EXPECT_EQ(lists.loopbacks, game_and_cable);
  EXPECT_EQ(backend_.calls(), 0);
}

TEST_F(DevicesTest, FailingDeviceQueryLeavesInputsAndOutputsEmpty) {
  backend_.fail_queries = true;
  const AudioDeviceLists lists = list_audio_devices_detailed();
  EXPECT_TRUE(lists.inputs.empty() && lists.outputs.empty());
  EXPECT_EQ(lists.loopbacks, game_and_cable);
}

TEST_F(DevicesTest, LoopbackCacheAndCounterRules) {
  // Binding missing before any success: empty.
  binding_.missing = true;
  EXPECT_TRUE(list_audio_devices_detailed().loopbacks.empty());
  // Counted capture, empty cache: enumerates anyway.
  binding_.missing = false;
  detail::raise_portaudio_loopback_active();
  EXPECT_EQ(list_audio_devices_detailed().loopbacks, game_and_cable);
  EXPECT_EQ(binding_.created(), 1);
  // Counted capture, cache filled: the cache, even though the devices changed; no instance.
  binding_.sources = {source(5, "Monitor of New")};
  EXPECT_EQ(list_audio_devices_detailed().loopbacks, game_and_cable);
  EXPECT_EQ(binding_.created(), 1);
  detail::lower_portaudio_loopback_active();
  // Not counted: a fresh enumeration replaces the cache.
  const Entries fresh{{5, "[5] Monitor of New"}};
  EXPECT_EQ(list_audio_devices_detailed().loopbacks, fresh);
  EXPECT_EQ(detail::LAST_LOOPBACK_DEVICES(), fresh);
  // An empty enumeration is returned as is and leaves the cache.
  binding_.sources = {};
  EXPECT_TRUE(list_audio_devices_detailed().loopbacks.empty());
  EXPECT_EQ(detail::LAST_LOOPBACK_DEVICES(), fresh);
  // Failures give the cache: missing binding, failed enumeration (still terminated), failed end.
  binding_.missing = true;
  EXPECT_EQ(list_audio_devices_detailed().loopbacks, fresh);
  binding_.missing = false;
  binding_.enumeration_fails = true;
  const int terminated = binding_.terminated();
  EXPECT_EQ(list_audio_devices_detailed().loopbacks, fresh);
  EXPECT_EQ(binding_.terminated(), terminated + 1);
  binding_.enumeration_fails = false;
  binding_.terminate_fails = true;
  binding_.sources = {source(6, "Monitor of Later")};
  EXPECT_EQ(list_audio_devices_detailed().loopbacks, fresh);
  EXPECT_EQ(binding_.created(), binding_.terminated());
}

}  // namespace
}  // namespace qv::sound_core::test
