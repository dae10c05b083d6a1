// The device listing against the test sound server: loopbacks are its monitor sources, and
// inputs and outputs are PortAudio's own host-API-0 devices.
#include <gtest/gtest.h>

#include <portaudio.h>

#include <cstdio>
#include <set>
#include <string>

#include "sound_core/audio_devices.h"
#include "support/services.h"

namespace qv::sound_core::test {
namespace {

// Indices of the monitor sources `pactl list short sources` shows.
std::set<int> pactl_monitor_indices() {
  std::set<int> out;
  FILE* p = popen("pactl list short sources", "r");  // fixed command, no outside input
  if (!p) return out;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    int index = -1;
    char name[256] = {0};
    if (std::sscanf(line, "%d %255s", &index, name) == 2 && std::string(name).size() > 8 &&
        std::string(name).substr(std::string(name).size() - 8) == ".monitor") {
      out.insert(index);
    }
  }
  pclose(p);
  return out;
}

TEST(DevicesAudio, LoopbacksAreTheServersMonitorSources) {
  QV_REQUIRE_SERVICE("audio");
  const AudioDeviceLists lists = list_audio_devices_detailed();
  std::set<int> listed;
  for (const auto& [index, label] : lists.loopbacks) {
    listed.insert(index);
    EXPECT_EQ(label.rfind("[" + std::to_string(index) + "] ", 0), 0u) << label;
  }
  EXPECT_EQ(listed, pactl_monitor_indices());
  EXPECT_GE(listed.size(), 4u);  // qv_game, qv_cable, qv_headphones, qv_mic_feed
}

TEST(DevicesAudio, InputsAndOutputsMatchPortAudiosFirstHostApi) {
  QV_REQUIRE_SERVICE("audio");
  const AudioDeviceLists lists = list_audio_devices_detailed();
  ASSERT_EQ(Pa_Initialize(), paNoError);
  std::vector<AudioDeviceEntry> inputs, outputs;
  for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
    const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
    if (!d || d->hostApi != 0) continue;
    const std::string label = "[" + std::to_string(i) + "] " + d->name;
    if (d->maxInputChannels > 0) inputs.emplace_back(i, label);
    if (d->maxOutputChannels > 0) outputs.emplace_back(i, label);
  }
  const PaHostApiInfo* api = Pa_GetHostApiInfo(0);
  ASSERT_TRUE(api);
  EXPECT_EQ(std::string(api->name), "ALSA");
  Pa_Terminate();
  EXPECT_EQ(lists.inputs, inputs);
  EXPECT_EQ(lists.outputs, outputs);
  EXPECT_FALSE(lists.inputs.empty());
}

}  // namespace
}  // namespace qv::sound_core::test
