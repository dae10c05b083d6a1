// The module's set-up: required modules bound and linked in order, facility probes, the
// initial module state, the re-entrant device lock, voice presets and the key tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sound_core/audio_module.h"
#include "sound_core/audio_tables.h"
#include "sound_core/facilities.h"
#include "sound_core/pcm16.h"
#include "sound_core/test_signals.h"

namespace qv::sound_core {
namespace {

// Compares the order of the modules and not just their presence.
TEST(AudioModule, RequiredMembersAreBoundInOrder) {
  std::vector<std::string> modules;
  for (const auto& m : detail::required_members()) {
    EXPECT_NE(m.address, nullptr) << m.member;
    // Merges neighbouring members of one module into one entry. A module that came back after
    // another would be listed twice and break the comparison.
    if (modules.empty() || modules.back() != m.module) modules.push_back(m.module);
  }
  EXPECT_EQ(modules, (std::vector<std::string>{"game_tables", "common", "relay_kit", "slang_packs", "voice_vendor",
                                                "playback_tap"}));
}

TEST(AudioModule, LibraryNeedsTheRequiredModulesInOrder) {
  // Reads the dynamic section of the built library, so this checks what the linker recorded and
  // needs readelf on the path.
  const std::string cmd = std::string("readelf -d '") + QV_LIB_DIR + "/libqv_sound_core.so'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> needed;
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    // The library's own SONAME line can also carry a bracketed libqv_ name, so lines of other
    // kinds are skipped first.
    if (s.find("(NEEDED)") == std::string::npos) continue;
    const auto a = s.find("[libqv_");
    if (a == std::string::npos) continue;
    // "[libqv_" is 7 characters long. For "[libqv_common.so]" the ".so" starts at a + 13, and 13 -
    // 7 = 6 characters give "common".
    needed.push_back(s.substr(a + 7, s.find(".so", a) - a - 7));
  }
  ASSERT_EQ(pclose(p), 0);
  const std::vector<std::string> required = {"game_tables", "common",       "relay_kit",
                                             "slang_packs", "voice_vendor", "playback_tap"};
  // Must stop the test when there are too few names, because the next line forms an iterator that
  // many places in. Further libraries may follow; the start of the list is what is fixed.
  ASSERT_GE(needed.size(), required.size());
  EXPECT_EQ(std::vector<std::string>(needed.begin(), needed.begin() + required.size()), required);
}

TEST(AudioModule, AllFacilitiesLoadHereWithoutADevice) {
  const FacilityHandles& h = facility_handles();
  // Stops here if empty, since the next line looks inside it.
  ASSERT_TRUE(h.numeric);
  EXPECT_NE(h.numeric->version.find("fftw"), std::string::npos);
  EXPECT_TRUE(h.portaudio);
  EXPECT_TRUE(h.sndfile);
  EXPECT_TRUE(h.keyboard_hook);
  // Decided once: a second look gives the same handles.
  EXPECT_EQ(&facility_handles(), &h);
}

TEST(AudioModule, AProbeThatFailsLeavesItsHandleEmpty) {
  // The return type is spelled out because a lambda that just throws would be deduced as returning
  // void.
  EXPECT_FALSE(probe_facility([]() -> Facility { throw std::runtime_error("library present but broken"); }));
  // An int is no std::exception, so the probe has to catch more than that type.
  EXPECT_FALSE(probe_facility([]() -> Facility { throw 42; }));
  const auto ok = probe_facility([] { return Facility{"libx", "1.0"}; });
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->version, "1.0");
}

TEST(AudioModule, WithEveryFacilityAbsentTheLevelStillWorks) {
  // Replaces the handles until the end of the test with a set in which nothing was found.
  ScopedFacilityOverride none(FacilityHandles{});
  EXPECT_FALSE(facility_handles().numeric);
  EXPECT_FALSE(facility_handles().portaudio);
  // (9 + 16) / 2 = 12.5, so the level comes to about 3.54 without the numeric library.
  EXPECT_DOUBLE_EQ(compute_pcm16_rms(test::pcm_of({3, 4})), std::sqrt(12.5));
}

// Reads process-wide state at its starting values, so a test that changes the counter, the device
// list or the queue has to put them back.
TEST(AudioModule, InitialStateAndTheReentrantLock) {
  EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 0);
  EXPECT_TRUE(detail::LAST_LOOPBACK_DEVICES().empty());
  {
    auto& q = detail::TTS_QUEUE_STATE();
    // The queue has its own mutex, separate from the device lock; the inner block releases it
    // before that one is taken.
    std::lock_guard<std::mutex> lock(q.TTS_QUEUE_LOCK);
    EXPECT_TRUE(q.TTS_QUEUE.empty());
    EXPECT_EQ(q.TTS_ACTIVE_JOBS, 0);
    EXPECT_FALSE(q.TTS_WORKER_STARTED);
  }
  EXPECT_EQ(detail::TTS_QUEUE_MAX_PENDING, 4);
  EXPECT_EQ(detail::TTS_PRIORITY_MAX_PENDING, 2);
  EXPECT_EQ(detail::TTS_STALE_DROP_SEC, 7.0);
  EXPECT_EQ(detail::TTS_BETWEEN_SENTENCES_GAP_SEC, 0.1);

  // A holder takes the lock again, and the counter changes inside that hold.
  {
    std::lock_guard<std::recursive_mutex> outer(detail::PORTAUDIO_WPATCH_LOCK());
    // With a plain mutex a second lock by the same thread would be undefined behaviour, typically
    // a deadlock.
    std::lock_guard<std::recursive_mutex> inner(detail::PORTAUDIO_WPATCH_LOCK());
    detail::raise_portaudio_loopback_active();
    detail::set_last_loopback_devices({{7, "qv_game.monitor"}});
    // Another thread cannot read them while we hold the lock.
    bool other_got_it = true;
    // It has to be another thread: try_lock() on a recursive mutex succeeds for the thread that
    // already holds it. Joining at once makes the flag ready to read on the next line.
    std::thread([&] { other_got_it = detail::PORTAUDIO_WPATCH_LOCK().try_lock(); }).join();
    EXPECT_FALSE(other_got_it);
    EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 1);
  }
  // One raise is answered by two lowers, so the counter goes 1, 0, 0.
  detail::lower_portaudio_loopback_active();
  detail::lower_portaudio_loopback_active();  // never below 0
  EXPECT_EQ(detail::PORTAUDIO_LOOPBACK_ACTIVE(), 0);
  EXPECT_EQ(detail::LAST_LOOPBACK_DEVICES(), (std::vector<AudioDeviceEntry>{{7, "qv_game.monitor"}}));
  // Puts the list back to its initial empty state for tests that run later in the same process.
  detail::set_last_loopback_devices({});
}

TEST(AudioModule, VoicePresetsInOrder) {
  std::vector<std::string_view> keys;
  for (const auto& [key, label] : VOICE_EFFECT_PRESETS) keys.push_back(key);
  // Order matters as well as content, since the presets are also read by index just below.
  EXPECT_EQ(keys, (std::vector<std::string_view>{"normal", "calm", "radio", "deep", "bassboost_troll"}));
  EXPECT_EQ(VOICE_EFFECT_PRESETS[1].second, "Sakin / Nötr (Yumuşak Pürüzsüz Ton)");
}

TEST(AudioTables, WinVkMap) {
  using detail::WinVk;
  EXPECT_EQ(detail::WIN_VK_MAP.size(), 43u);
  // F1 is 112 and F12 is 123, hence 111 + n; f0 and f13 in the table below fall just outside.
  for (int n = 1; n <= 12; ++n) EXPECT_EQ(detail::win_vk_lookup("f" + std::to_string(n)), (WinVk{111 + n, false}));
  const struct {
    const char* name;
    std::optional<WinVk> expected;
  } cases[] = {
      {"right shift", WinVk{161, false}},
      {"right ctrl", WinVk{163, true}},
      {"right alt", WinVk{165, true}},
      {"ctrl", WinVk{162, false}},
      {"shift", WinVk{160, false}},
      {"alt", WinVk{164, false}},
      {"enter", WinVk{13, false}},
      {"return", WinVk{13, false}},
      {"capslock", WinVk{20, false}},
      {"caps lock", WinVk{20, false}},
      {"pageup", WinVk{33, true}},
      {"page down", WinVk{34, true}},
      {"delete", WinVk{46, true}},
      {"f0", std::nullopt},
      {"f13", std::nullopt},
      {"f01", std::nullopt},
      {"leftshift", std::nullopt},
      {"page  up", std::nullopt},
      {"Enter", std::nullopt},
      {" enter", std::nullopt},
      {"a", std::nullopt},
      {"1", std::nullopt},
  };
  // Names must match exactly: "Enter", " enter", "page  up" with two spaces and "f01" find
  // nothing, so a caller has to normalise first. Single letters and digits are not in this table
  // either.
  for (const auto& c : cases) EXPECT_EQ(detail::win_vk_lookup(c.name), c.expected) << c.name;
}

TEST(AudioTables, PollAliases) {
  EXPECT_EQ(detail::POLL_VK_ALIASES.size(), 10u);
  EXPECT_EQ(detail::POLL_VK_ALIASES[0].first, "ctrl");
  // These are the generic Windows codes, which cover both sides of the keyboard, whereas
  // WIN_VK_MAP gives "ctrl" the left-hand key, 162. The two tables are not interchangeable.
  EXPECT_EQ(detail::poll_vk_alias_lookup("ctrl"), 17);
  EXPECT_EQ(detail::poll_vk_alias_lookup("shift"), 16);
  EXPECT_EQ(detail::poll_vk_alias_lookup("alt"), 18);
  EXPECT_EQ(detail::poll_vk_alias_lookup("windows"), 91);
  EXPECT_EQ(detail::poll_vk_alias_lookup("xbutton2"), 6);
  for (const char* letter : {"a", "z", "0", "9", "f1"}) EXPECT_FALSE(detail::poll_vk_alias_lookup(letter)) << letter;
}

TEST(AudioTables, InputRecordsHaveTheWindowsLayout) {
  // On 64-bit: 4 bytes of type, 4 of padding and a 32-byte union, whose size is set by MOUSEINPUT,
  // its largest member.
  EXPECT_EQ(sizeof(detail::INPUT), 40u);
  EXPECT_EQ(sizeof(detail::KEYBDINPUT), 24u);
  EXPECT_EQ(sizeof(detail::MOUSEINPUT), 32u);
  EXPECT_EQ(sizeof(detail::HARDWAREINPUT), 8u);
  EXPECT_EQ(sizeof(detail::INPUT_UNION), 32u);
  // Three records take 3 * 40 bytes, so an array has no gaps between them.
  EXPECT_EQ(sizeof(detail::INPUT[3]), 120u);
  detail::INPUT in{};
  in.type = qv::win::INPUT_KEYBOARD;
  // The padding after the 4-byte type puts the union at offset 8, since its members hold
  // pointer-sized fields.
  EXPECT_EQ(reinterpret_cast<const char*>(&in.ki) - reinterpret_cast<const char*>(&in), 8);
}

}  // namespace
}  // namespace qv::sound_core
