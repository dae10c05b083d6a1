// The device layer against the test sound server, as on a user's desktop (no ALSA file): the
// lists are the server's sinks, non-monitor sources and monitors under its own indexes and
// descriptions; a tone played on a sink's index reaches only that sink, and a take on a
// source's index records what that source carries; the client's own cable is made once and its
// recording side is never taken as the microphone. Devices named here, not by the services.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sound_core/audio_devices.h"
#include "sound_core/engine_probe.h"
#include "sound_core/tts_output.h"
#include "sound_core/tts_playback.h"
#include "sound_core/virtual_cable.h"
#include "support/pulse_players.h"
#include "support/pulse_recorder.h"
#include "support/services.h"
#include "support/tone.h"

namespace qv::sound_core::test {
namespace {

using qv::test::pactl_lines;

// Index of `name` in `pactl list short sinks|sources`.
std::optional<int> pactl_index(const char* kind, const std::string& name) {
  for (const std::string& l : pactl_lines(std::string("list short ") + kind)) {
    int index = -1;
    char n[512] = {0};
    if (std::sscanf(l.c_str(), "%d %511s", &index, n) == 2 && name == n) return index;
  }
  return std::nullopt;
}

std::optional<int> index_of(const std::vector<AudioDeviceEntry>& list, const std::string& description) {
  for (const auto& [index, label] : list) {
    if (label == "[" + std::to_string(index) + "] " + description) return index;
  }
  return std::nullopt;
}

SampleBuffer sine(double hz, int rate, double seconds, double amp) {
  std::vector<float> v(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return SampleBuffer::mono(std::move(v));
}

constexpr const char* kRoom = "Oda Hoparlörü (USB)";
constexpr const char* kOther = "Yan Kanal";
constexpr const char* kMic = "Kulaklık Mikrofonu";

// Two sinks and a remapped source of the first one's monitor, loaded for the suite.
class TesterDevices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (qv::test::missing_service("audio")) return;
    load("module-null-sink sink_name=tester_room " + described("sink", kRoom));
    load("module-null-sink sink_name=tester_other " + described("sink", kOther));
    load("module-remap-source master=tester_room.monitor source_name=tester_mic " + described("source", kMic));
  }
  // The module argument `<kind>_properties='device.description="<text>"'`, quoted for the shell.
  static std::string described(const std::string& kind, const std::string& text) {
    return "\"" + kind + "_properties='device.description=\\\"" + text + "\\\"'\"";
  }
  static void TearDownTestSuite() {
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) pactl_lines("unload-module " + *it);
    modules_.clear();
  }
  static void load(const std::string& args) {
    const auto lines = pactl_lines("load-module " + args);
    if (!lines.empty()) modules_.push_back(lines.front());
  }
  static inline std::vector<std::string> modules_;
};

TEST_F(TesterDevices, ListsShowTheServersDevicesByDescriptionUnderItsIndexes) {
  QV_REQUIRE_SERVICE("audio");
  const AudioDeviceLists lists = list_audio_devices_detailed();
  EXPECT_EQ(index_of(lists.outputs, kRoom), pactl_index("sinks", "tester_room"));
  EXPECT_EQ(index_of(lists.outputs, kOther), pactl_index("sinks", "tester_other"));
  EXPECT_EQ(index_of(lists.inputs, kMic), pactl_index("sources", "tester_mic"));
  ASSERT_TRUE(index_of(lists.inputs, kMic));

  // Every sink is an output and every source that is no monitor an input; monitors are loopbacks.
  std::set<int> sinks, mics, monitors, outputs, inputs, loopbacks;
  for (const std::string& l : pactl_lines("list short sinks")) sinks.insert(std::stoi(l));
  for (const std::string& l : pactl_lines("list short sources")) {
    (l.find(".monitor\t") != std::string::npos ? monitors : mics).insert(std::stoi(l));
  }
  for (const auto& e : lists.outputs) outputs.insert(e.first);
  for (const auto& e : lists.inputs) inputs.insert(e.first);
  for (const auto& e : lists.loopbacks) loopbacks.insert(e.first);
  EXPECT_EQ(outputs, sinks);
  EXPECT_EQ(inputs, mics);
  EXPECT_EQ(loopbacks, monitors);
  EXPECT_EQ(list_audio_devices_detailed().outputs, lists.outputs) << "a second listing keeps the order";

  // An index the server does not know opens nothing.
  EXPECT_THROW(audio_backend().open_input(1 << 20, 16000, [](const int16_t*, size_t) {}), PortAudioError);
  EXPECT_THROW(tts_audio_output().open_output(1 << 20, 48000, 1), PortAudioError);
}

TEST_F(TesterDevices, AToneOnASinksIndexIsOnItsMonitorOnly) {
  QV_REQUIRE_SERVICE("audio");
  const auto room = index_of(list_audio_devices_detailed().outputs, kRoom);
  ASSERT_TRUE(room);
  qv::test::SinkPrimer p1("tester_room"), p2("tester_other");
  ASSERT_TRUE(p1.wait_flowing() && p2.wait_flowing());
  qv::test::PulseMonitorRecorder on_room("tester_room.monitor"), on_other("tester_other.monitor");
  std::vector<std::string> errors;
  _play_on_output_stream(sine(1000, 48000, 0.5, 0.5), 48000, 1.0, room, std::nullopt,
                         [&](const std::string& m) { errors.push_back(m); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto heard = on_room.stop();
  const auto silent = on_other.stop();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_GE(qv::test::tone_margin_db(heard, on_room.sample_rate(), 1000.0, 1500.0), 20.0);
  EXPECT_GT(qv::test::rms(heard), 1000.0);
  EXPECT_LT(qv::test::rms(silent), 30.0);
}

TEST_F(TesterDevices, ATakeOnASourcesIndexRecordsWhatItCarries) {
  QV_REQUIRE_SERVICE("audio");
  const AudioDeviceLists lists = list_audio_devices_detailed();
  const auto mic = index_of(lists.inputs, kMic);
  const auto room = index_of(lists.outputs, kRoom);
  ASSERT_TRUE(mic && room);
  qv::test::SinkPrimer primer("tester_room");
  ASSERT_TRUE(primer.wait_flowing());
  std::mutex mu;
  std::vector<int16_t> taken;
  auto stream = audio_backend().open_input(mic, 16000, [&](const int16_t* s, size_t n) {
    std::lock_guard<std::mutex> lock(mu);
    taken.insert(taken.end(), s, s + n);
  });
  stream->start();
  _play_on_output_stream(sine(700, 48000, 0.6, 0.5), 48000, 1.0, room);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stream->stop();
  stream->close();
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_GT(taken.size(), 16000u * 6 / 10);
  EXPECT_GE(qv::test::tone_margin_db(taken, 16000, 700.0, 1100.0), 20.0);
  EXPECT_GT(qv::test::rms(taken), 1000.0);
}

TEST(VirtualCableAudio, MadeOnceListedByNameAndNeverTakenAsTheMicrophone) {
  QV_REQUIRE_SERVICE("audio");
  qv::test::unload_modules_holding(kCableSinkName);
  const VirtualCableResult made = ensure_virtual_cable();
  EXPECT_TRUE(made.sink_added && made.source_added);
  const VirtualCableResult again = ensure_virtual_cable();
  EXPECT_FALSE(again.sink_added || again.source_added);
  const AudioDeviceLists lists = list_audio_devices_detailed();
  EXPECT_EQ(index_of(lists.outputs, kCableSinkDescription), pactl_index("sinks", kCableSinkName));
  const auto cable_out = index_of(lists.inputs, kCableSourceDescription);
  ASSERT_TRUE(cable_out);
  EXPECT_EQ(cable_out, pactl_index("sources", kCableSourceName));

  // With the cable's recording side as the default input, a take opens the first other input.
  pactl_lines(std::string("set-default-source ") + kCableSourceName);
  auto events = std::make_shared<EngineEvents>();
  auto engine = LiveAudioCaptureEngine::create(recording_options(events));
  const std::optional<int> mic = engine->_pick_physical_mic_fallback();
  std::optional<int> first_other;
  for (const auto& [index, label] : lists.inputs) {
    if (index != *cable_out && !first_other) first_other = index;
  }
  EXPECT_EQ(mic, first_other);
  auto [stream, rate] = engine->_open_raw_input_stream([](const int16_t*, size_t) {});
  EXPECT_EQ(rate, 16000);
  stream->close();
  EXPECT_EQ(events->statuses_copy(),
            std::vector<std::string>{"Mikrofon: Windows varsayılanı VB-Cable olduğu için fiziksel mikrofon seçildi."});
  engine->shutdown();
  pactl_lines("set-default-source qv_mic");
  qv::test::unload_modules_holding(kCableSinkName);
}

}  // namespace
}  // namespace qv::sound_core::test
