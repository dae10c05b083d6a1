// The capture engine's status reports on the recording page: level scripts, status lines and
// their warning toasts, the two automatic pauses, and the QA records of rejected takes and
// accepted hotkeys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/json_parse.h"
#include "trigger_fixture.h"

namespace {

using qv::json;

class StatusHandlers : public qv::test::TriggerFixture {
 protected:
  // Picks the scripts that begin with the call head of fn, in the order they were sent, as raw
  // text. Tests use it where parsing would hide a difference, such as 100 against 100.0.
  std::vector<std::string> scripts_of(const std::string& fn) {
    std::vector<std::string> out;
    const std::string head = qv::main_shell::page_script_head(fn);
    for (const std::string& s : page->scripts()) {
      if (s.rfind(head, 0) == 0) out.push_back(s);
    }
    return out;
  }
  // Lists the keys in stored order. The tests compare the list as a whole, so a reordered record
  // fails just like a missing field.
  static std::vector<std::string> keys(const json& data) {
    std::vector<std::string> out;
    for (const auto& item : data.items()) out.push_back(item.key());
    return out;
  }
};

// Levels are held to 0..100 and rounded to one decimal that is kept even when zero: 123.4 gives
// 100.0, -5 gives 0.0, 42.36 gives 42.4 and 7 gives 7.0.
TEST_F(StatusHandlers, LevelIsClampedToOneDecimalWithTheTakesMode) {
  const struct {
    double level;
    bool active;
    bool chat;
    const char* args;
  } cases[] = {
      {123.4, true, false, "100.0, true, \"voice\""}, {-5, true, false, "0.0, true, \"voice\""},
      {42.36, true, true, "42.4, true, \"chat\""},    {7, false, false, "7.0, false, \"voice\""},
  };
  for (const auto& c : cases) {
    // The mode word is taken from this flag when the level is reported, so it must be set before
    // the call.
    P::_ptt_chat_only(b()).store(c.chat);
    b()._on_mic_level(c.level, c.active);
    EXPECT_EQ(scripts_of("__qvMicLevel").back(),
              std::string("window.__qvMicLevel && window.__qvMicLevel(") + c.args + ");")
        << c.level;
  }
}

// Each line goes to the page and the log; a toast is added when the text holds a warning marker.
// Matching is case sensitive, so the capitalised variants stay without one.
TEST_F(StatusHandlers, StatusLinesToastOnlyForExactWarningMarkers) {
  const struct {
    const char* msg;
    bool toast;
  } cases[] = {
      {"Mikrofon: Çok kısa veya sessiz, gönderilmedi.", true},
      {"Mikrofon: Ses hazır (1.2 sn), çevriliyor...", false},
      {"Mikrofon açılamadı: OSError", true},
      {"Oyun Sesi (Loopback) hatası: RuntimeError", true},
      {"MİKROFON AÇILAMADI", false},
      {"ÇOK KISA VEYA SESSIZ", false},
  };
  for (const auto& c : cases) {
    // Toasts pile up over the rows, so each row checks the growth and not the total.
    const size_t toasts_before = toasts().size();
    b()._on_audio_status(c.msg);
    EXPECT_EQ(page_calls("__qvAudioStatus").back(), json::array({c.msg})) << c.msg;
    EXPECT_EQ(toasts().size(), toasts_before + (c.toast ? 1 : 0)) << c.msg;
    if (c.toast) {
      EXPECT_EQ(toasts().back(), c.msg);
    }
    EXPECT_EQ(qv::test::log_texts(b()).back(), c.msg);
  }
  // Non-ASCII text stays raw in the script.
  EXPECT_NE(scripts_of("__qvAudioStatus").front().find("Çok kısa"), std::string::npos);
}

TEST_F(StatusHandlers, HandsFreePauseEndsTheRunOnlyWhenNothingElseListens) {
  const struct {
    bool captions;
    bool loopback;
    bool running_after;
  } cases[] = {{true, false, true}, {false, true, true}, {false, false, false}};
  // Either captions or a running loopback capture keeps the run alive; with both off it ends. The
  // snapshot, the toast and the log line come exactly once in each row, whatever happens to the
  // run.
  for (const auto& c : cases) {
    set_config("live_voice_caption_enabled", c.captions);
    engine->loopback_running_flag.store(c.loopback);
    // Set again for each row, since a row may end the run.
    P::running(b()).store(true);
    const size_t snaps = snapshots();
    const size_t toast_count = toasts().size();
    b()._on_mic_vad_auto_paused("inactivity");
    EXPECT_EQ(P::running(b()).load(), c.running_after);
    EXPECT_EQ(snapshots(), snaps + 1);
    ASSERT_EQ(toasts().size(), toast_count + 1);
    EXPECT_EQ(toasts().back(),
              "Uzun süre konuşma algılanmadığı için serbest mikrofon dinlemesi otomatik duraklatıldı.");
    EXPECT_EQ(qv::test::log_texts(b()).back(), "Mikrofon VAD koruma duraklatma: inactivity");
  }
}

TEST_F(StatusHandlers, CaptionsPauseIsSavedAndKeepsTheRun) {
  set_config("live_voice_caption_enabled", true);
  P::running(b()).store(true);
  b()._on_loopback_auto_paused("continuous_noise_15m");
  // Reads the file back as well as the memory copy: a switch changed in memory alone would be on
  // again after a restart.
  const json saved = qv::parse_json(qv::test::read_file_bytes(P::config_path(b())));
  EXPECT_EQ(saved.at("live_voice_caption_enabled"), false);
  EXPECT_EQ(P::config_data(b()).get()->at("live_voice_caption_enabled"), false);
  EXPECT_TRUE(P::running(b()).load());
  EXPECT_EQ(qv::test::log_texts(b()).back(), "Loopback koruma duraklatma: continuous_noise_15m");
  EXPECT_EQ(toasts().back(),
            "Uzun süre hareketsizlik veya sürekli gürültü nedeniyle Sürekli Ses Altyazısı otomatik duraklatıldı.");
  // The toast is the last script sent, so the state sync checked below reached the page before it.
  EXPECT_EQ(script_order().back(), "__qvShowToast");
  EXPECT_EQ(page_calls("__qvSyncState").back().at(0).at("running"), true);
}

TEST_F(StatusHandlers, RejectedTakesAndHotkeysAreRecordedWithTheForegroundWindow) {
  // Durations are recorded to three decimals and rms to one: 0.12345 becomes 0.123 and 41.26
  // becomes 41.3. No input device is configured yet, so mic_device is null; the second take
  // follows the setting and records 3.
  b()._on_mic_rejected(0.12345, 41.26, "too_short");
  set_config("input_device_index", 3);
  b()._on_mic_rejected(2.0, 12.0, "too_quiet");
  b()._on_hotkey_event("ptt_down", "M", "win32_poll");

  const auto rejected = qa("mic_rejected");
  ASSERT_EQ(rejected.size(), 2u);
  EXPECT_EQ(keys(rejected[0]),
            (std::vector<std::string>{"dur_sec", "rms", "reason", "mic_device", "exe", "pid", "title", "is_game"}));
  EXPECT_EQ(rejected[0].at("dur_sec"), 0.123);
  EXPECT_EQ(rejected[0].at("rms"), 41.3);
  EXPECT_EQ(rejected[0].at("reason"), "too_short");
  EXPECT_TRUE(rejected[0].at("mic_device").is_null());
  EXPECT_EQ(rejected[1].at("mic_device"), 3);
  const auto fired = qa("hotkey_fired");
  ASSERT_EQ(fired.size(), 1u);
  // The foreground fields close both kinds of record in the same order, after the fields of the
  // event itself.
  EXPECT_EQ(keys(fired[0]), (std::vector<std::string>{"action", "key", "source", "exe", "pid", "title", "is_game"}));
  EXPECT_EQ(fired[0].at("source"), "win32_poll");
  EXPECT_TRUE(toasts().empty()) << "a rejected take is shown by the engine's status line only";
}

// The engine reports a hotkey before it queues the callback and runs what the report handed
// over once the callback is queued: the callback's own records, written in between, must still
// come after "hotkey_fired", and a hand-over that never runs must not hold them back.
TEST_F(StatusHandlers, HotkeyRecordKeepsItsPlaceAheadOfTheCallbacksRecords) {
  for (const bool handed_over_work_runs : {true, false}) {
    // Both rounds write to the same path, so the log of the first must go before the second counts
    // its records.
    std::filesystem::remove(qa_path);
    std::vector<std::function<void()>> handed_over;
    // Keeps the work instead of running it, so the test decides when, or whether, the hotkey's
    // record is written.
    engine->hand_over_with = [&](std::function<void()> work) { handed_over.push_back(std::move(work)); };
    b()._on_hotkey_event("ptt_down", "m", "keyboard_hook");
    ASSERT_EQ(handed_over.size(), 1u);
    b()._emit_qa_telemetry("ptt_down", {{"mode", "voice"}});  // the callback, already running
    EXPECT_TRUE(qa("ptt_down").empty()) << "written ahead of the hotkey's record";
    if (handed_over_work_runs) handed_over.front()();
    // In the second round this destroys the work without having run it. The held ptt_down must
    // then still reach the file, while hotkey_fired is lost with the work.
    handed_over.clear();

    std::vector<json> records;
    std::ifstream in(qa_path);
    // Reads the file line by line because the order between two kinds of event matters, and qa()
    // looks at one kind at a time.
    for (std::string line; std::getline(in, line);) {
      const json r = json::parse(line);
      if (r.at("event") == "hotkey_fired" || r.at("event") == "ptt_down") records.push_back(r);
    }
    if (!handed_over_work_runs) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].at("event"), "ptt_down");
      continue;
    }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].at("event"), "hotkey_fired");
    EXPECT_EQ(keys(records[0].at("data")),
              (std::vector<std::string>{"action", "key", "source", "exe", "pid", "title", "is_game"}));
    EXPECT_EQ(records[0].at("data").at("action"), "ptt_down");
    // Equal times are allowed, as both records can fall on the same clock reading; the hotkey's
    // time just must not be later.
    EXPECT_LE(records[0].at("ts_epoch").get<double>(), records[1].at("ts_epoch").get<double>());
  }
  // The lambda refers to handed_over, which ended with the loop body, so it must not stay
  // installed.
  engine->hand_over_with = nullptr;

  // With the log off nothing is prepared at all.
  unsetenv("QV_QA_LOG_FILE");
  bool handed = false;
  engine->hand_over_with = [&](std::function<void()>) { handed = true; };
  // Asking the engine to hand work over would already be too much here, so the flag records the
  // request itself and not a written record.
  b()._on_hotkey_event("ptt_up", "m", "keyboard_hook");
  EXPECT_FALSE(handed);
  engine->hand_over_with = nullptr;
}

}  // namespace
