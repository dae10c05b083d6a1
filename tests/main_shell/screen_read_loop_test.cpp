// Reading the chat region: the page's replies, the hotkey's toast, the automatic loop's seven
// conditions, the filters and what the server receives, errors that end a read, and the scan
// lock between two reads. The scanner is the scripted fake.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "main_shell/page_script.h"
#include "trigger_fixture.h"

namespace {

using qv::json;
using Lines = std::vector<std::string>;

// Written with the page's key names; the scanner is handed the same rectangle as left, top, width
// and height.
const json kRegion = {{"x", 10}, {"y", 20}, {"w", 300}, {"h", 120}};
const char* const kNoRegion = "Önce Overlay sekmesinden 'Çevrilecek Alanı İşaretle' ile sohbet bölgesini seçin.";

// A page whose every script may first run the test's hook (on the evaluating thread).
class HookedPage : public qv::test::RecordingPageWindow {
 public:
  // Runs before the script is recorded, so a test can change the server or other state in the
  // middle of a delivery.
  std::function<void(const std::string&)> on_script;
  void evaluate_js(const std::string& script) override {
    if (on_script) on_script(script);
    RecordingPageWindow::evaluate_js(script);
  }
};

// Fake time of day that is the real one, whose every sleep runs the test's hook.
class LoopClock : public qv::FakeClock {
 public:
  LoopClock()
      : qv::FakeClock(1000.0, std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()) {}
  std::function<void(int)> on_sleep;
  void sleep_for(double seconds) override {
    qv::FakeClock::sleep_for(seconds);
    // Sleeps are counted only while a hook is set, and the hook receives the number of the current
    // sleep, starting at 1.
    if (on_sleep) on_sleep(++sleeps);
  }
  int sleeps = 0;
};

// Forced reads go through the queue, so tests call drain_queue() before they look at the scans;
// the automatic loop and _execute_screen_read() run on the thread that calls them.
class ScreenRead : public qv::test::TriggerFixture {
 protected:
  // Swaps in the hooked page before TriggerFixture::SetUp runs. The member already exists here,
  // because its initialiser runs before the constructor body.
  ScreenRead() { page = hooked; }
  void SetUp() override {
    TriggerFixture::SetUp();
    set_config("capture_region", kRegion);
  }
  // The "*" entry switches reading off whatever the current game is.
  void kill_screen_read() { P::feature_kill_switches(b()).store(json{{"*", {{"screen_read", true}}}}); }
  void set_auto_reading(bool on) {
    // Held over the copy, the change and the store, so that another holder of the lock cannot have
    // its update overwritten.
    std::lock_guard<std::recursive_mutex> lock(P::_config_lock(b()));
    json states = *P::_advanced_states(b()).get();
    states["screen_read"] = on;
    P::_advanced_states(b()).store(states);
  }
  // Runs the automatic loop on this thread for `turns` turns, then lets the bridge close normally.
  void run_auto_loop(int turns) {
    LoopClock clock;
    clock.on_sleep = [&](int n) {
      // One turn of the loop takes nine sleeps. Closing at the first sleep after the last turn
      // lets that turn finish: sleep 10 for one turn, 19 for two. A change to the loop's sleeps
      // needs a change here.
      if (n == 9 * turns + 1) P::_closed(b()).store(true);
    };
    {
      qv::ScopedClockOverride use(clock);
      b()._screen_read_auto_loop();
    }
    // Without this a second call in the same test would start with the bridge already closed.
    P::_closed(b()).store(false);
  }
  std::vector<std::string> sent_texts() {
    std::vector<std::string> out;
    for (const auto& r : translate_requests()) out.push_back(json::parse(r.body).at("text").get<std::string>());
    return out;
  }

  std::shared_ptr<HookedPage> hooked = std::make_shared<HookedPage>();
};

TEST_F(ScreenRead, PageRepliesInTheirOrderAndAQueuedReadScansTheRegion) {
  const std::string token = P::session_token(b()).load();
  // Two obstacles are set at once and removed one by one, so each reply shows which check comes
  // first: sign-in, then update, then the kill switch, then the region.
  P::session_token(b()).store("");
  P::must_upgrade(b()).store(true);
  EXPECT_EQ(b().trigger_screen_read_now(), json({{"ok", false}, {"error", "Önce giriş yapın."}}));
  P::session_token(b()).store(token);
  EXPECT_EQ(b().trigger_screen_read_now(), json({{"ok", false}, {"error", "Zorunlu güncelleme gerekli."}}));
  P::must_upgrade(b()).store(false);

  kill_screen_read();
  set_config("capture_region", nullptr);
  // An empty game name is replaced by a general wording in the message.
  for (const auto& [game, name] : std::vector<std::pair<json, std::string>>{{"Valorant", "Valorant"}, {"", "Seçili oyun"}}) {
    set_config("game_profile", game);
    EXPECT_EQ(b().trigger_screen_read_now(),
              json({{"ok", false},
                    {"killed", true},
                    {"error", "Ekran/sohbet okuma özelliği (" + name +
                                  ") sunucu tarafından geçici olarak devre dışı bırakıldı."}}));
  }
  P::feature_kill_switches(b()).store(json::object());
  EXPECT_EQ(b().trigger_screen_read_now(), json({{"ok", false}, {"error", kNoRegion}}));
  // The region is present but a width of 23 is too small, which gets the same reply as none at
  // all.
  set_config("capture_region", {{"x", 10}, {"y", 20}, {"w", 23}, {"h", 120}});
  EXPECT_EQ(b().trigger_screen_read_now(), json({{"ok", false}, {"error", kNoRegion}}));
  EXPECT_TRUE(screen->scans().empty());

  // Neither the run nor the automatic toggle matters for a forced read.
  set_config("capture_region", kRegion);
  EXPECT_EQ(b().trigger_screen_read_now(), json({{"ok", true}, {"queued", true}}));
  // The argument becomes the scan's force_all; left out, as in the call above, it is true.
  EXPECT_EQ(b().trigger_screen_read_now(false), json({{"ok", true}, {"queued", true}}));
  drain_queue();
  const auto scans = screen->scans();
  ASSERT_EQ(scans.size(), 2u);
  // The stored x, y, w and h arrive at the scanner under its own key names.
  EXPECT_EQ(scans[0].region, json({{"left", 10}, {"top", 20}, {"width", 300}, {"height", 120}}));
  EXPECT_TRUE(scans[0].force_all);
  EXPECT_FALSE(scans[1].force_all);
  EXPECT_EQ(scans[0].max_lines, 4);
}

TEST_F(ScreenRead, HotkeyShowsARefusalAsAToast) {
  set_config("capture_region", nullptr);
  b()._on_screen_read_hotkey();
  EXPECT_EQ(toasts(), std::vector<std::string>{kNoRegion});
  set_config("capture_region", kRegion);
  b()._on_screen_read_hotkey();
  drain_queue();
  // Still the one toast from the refusal: a read that was queued shows none.
  EXPECT_EQ(toasts().size(), 1u);
  EXPECT_EQ(screen->scans().size(), 1u);
}

TEST_F(ScreenRead, AutoLoopReadsOnlyWhenEveryConditionHolds) {
  // Each entry breaks exactly one condition, except the first, which breaks nothing and proves
  // that the set-up does lead to a scan.
  const std::vector<std::pair<const char*, std::function<void()>>> spoilers = {
      {"all hold", [] {}},
      {"not running", [&] { P::running(b()).store(false); }},
      {"signed out", [&] { P::session_token(b()).store(""); }},
      {"update required", [&] { P::must_upgrade(b()).store(true); }},
      {"toggle off", [&] { set_auto_reading(false); }},
      {"killed", [&] { kill_screen_read(); }},
      {"no region", [&] { set_config("capture_region", json::object()); }},
  };
  const std::string token = P::session_token(b()).load();
  for (const auto& [name, spoil] : spoilers) {
    // Everything is restored before each entry, because the one before has left its own condition
    // broken.
    P::running(b()).store(true);
    P::session_token(b()).store(token);
    P::must_upgrade(b()).store(false);
    set_auto_reading(true);
    P::feature_kill_switches(b()).store(json::object());
    set_config("capture_region", kRegion);
    spoil();
    const size_t before = screen->scans().size();
    run_auto_loop(1);
    // Scans add up over the entries, so only the difference made by this turn is compared.
    EXPECT_EQ(screen->scans().size(), before + (std::string(name) == "all hold" ? 1 : 0)) << name;
  }
  EXPECT_FALSE(screen->scans().front().force_all);
  EXPECT_TRUE(page_calls("__qvToastI18n").empty()) << "an automatic read that finds nothing says nothing";
}

TEST_F(ScreenRead, EmptyReadsAndTheScanRecord) {
  // Nothing is scripted, so both scans find no lines. Only the forced one tells the page so, while
  // both are recorded.
  EXPECT_EQ(b()._execute_screen_read(false), Lines{});
  EXPECT_EQ(b()._execute_screen_read(true), Lines{});
  size_t empty_toasts = 0;
  for (const std::string& s : page->scripts()) empty_toasts += s == qv::main_shell::toast_ocr_empty_script() ? 1 : 0;
  EXPECT_EQ(empty_toasts, 1u);
  EXPECT_EQ(qa("ocr_scan"), (std::vector<json>{{{"force_all", false}, {"line_count", 0}, {"lines", json::array()}},
                                               {{"force_all", true}, {"line_count", 0}, {"lines", json::array()}}}));
  // A read without lines does not count as user activity.
  EXPECT_EQ(engine->activity_marks.load(), 0);

  set_config("capture_region", nullptr);
  EXPECT_EQ(b()._execute_screen_read(true), Lines{});
  EXPECT_EQ(screen->scans().size(), 2u) << "no region: the screen is not touched";
}

TEST_F(ScreenRead, FiltersRunInOrderAndTheServerGetsTheWholeLine) {
  // Each line meets a different end: the first is dropped as interface text, the second as already
  // being in the target language, the third is translated.
  const Lines lines = {"Bulut AI", "[TEAM] Ali: tamam", "[TEAM] Ahmet: rush B"};
  screen->script({lines, lines});
  EXPECT_EQ(b()._execute_screen_read(true), Lines{"[TEAM] Ahmet: rush B"});
  // The scan record is taken before the filters, so it holds all three lines.
  EXPECT_EQ(qa("ocr_scan").at(0), json({{"force_all", true}, {"line_count", 3}, {"lines", lines}}));
  EXPECT_EQ(qa("ocr_ui_noise_skipped"), std::vector<json>{json({{"line", "Bulut AI"}})});
  EXPECT_EQ(qa("ocr_same_lang_skipped"), std::vector<json>{json({{"line", "[TEAM] Ali: tamam"}, {"target_lang", "tr"}})});
  EXPECT_EQ(engine->activity_marks.load(), 1);
  // The channel and the player's name are sent along with the message.
  ASSERT_EQ(sent_texts(), Lines{"[TEAM] Ahmet: rush B"});
  EXPECT_EQ(last_translate_body().at("source_lang"), "auto");
  EXPECT_EQ(last_translate_body().at("target_lang"), "tr");

  // A set teammates' language skips the same-language test.
  set_config("team_source_lang", "en");
  EXPECT_EQ(b()._execute_screen_read(true), (Lines{"[TEAM] Ali: tamam", "[TEAM] Ahmet: rush B"}));
  EXPECT_EQ(qa("ocr_same_lang_skipped").size(), 1u);
  EXPECT_EQ(last_translate_body().at("source_lang"), "en");
}

TEST_F(ScreenRead, OurOwnChatLinesAreSkipped) {
  // Recorded without channel or name, yet it matches the scanned line that carries both.
  b()._record_own_sent("rush B now");
  screen->script({{"[TEAM] Me: rush B now", "[TEAM] Ali: go left"}});
  EXPECT_EQ(b()._execute_screen_read(true), Lines{"[TEAM] Ali: go left"});
  EXPECT_EQ(qa("ocr_own_echo_skipped"), std::vector<json>{json({{"line", "[TEAM] Me: rush B now"}})});
  EXPECT_EQ(sent_texts(), Lines{"[TEAM] Ali: go left"});
}

TEST_F(ScreenRead, AnErrorTheJobLetsThroughEndsTheReadAtThatLine) {
  screen->script({{"[TEAM] a: one", "[TEAM] b: two", "[TEAM] c: three"}});
  // The first line's delivery breaks the server for the second.
  hooked->on_script = [&](const std::string& s) {
    // The fault is set while the first line's feed row is being delivered. The second request
    // therefore reaches the server and is dropped, and the third line is never sent.
    if (s.rfind(qv::main_shell::page_script_head("__qvAppendFeed"), 0) == 0) server.fail("/api/v2/translate", dropped());
  };
  EXPECT_ANY_THROW(b()._execute_screen_read(true));
  EXPECT_EQ(sent_texts(), (Lines{"[TEAM] a: one", "[TEAM] b: two"}));
  EXPECT_EQ(feed().size(), 1u);
}

TEST_F(ScreenRead, AutoLoopLogsTheErrorKindAndGoesOn) {
  P::running(b()).store(true);
  set_auto_reading(true);
  // The fault stays in place, so both turns fail. Two scans and two log lines show that the first
  // error did not end the loop.
  server.fail("/api/v2/translate", dropped());
  screen->script({{"[TEAM] a: rush B now"}, {"[TEAM] b: go left"}});
  run_auto_loop(2);
  EXPECT_EQ(screen->scans().size(), 2u);
  std::vector<std::string> errors;
  for (const std::string& line : qv::test::log_texts(b())) {
    if (line.rfind("Otomatik ekran okuma hatası: ", 0) == 0) errors.push_back(line);
  }
  ASSERT_EQ(errors.size(), 2u);
  // The kind alone: one identifier, no message.
  const std::string kind = errors[0].substr(std::string("Otomatik ekran okuma hatası: ").size());
  EXPECT_FALSE(kind.empty());
  EXPECT_EQ(kind.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_0123456789"), std::string::npos)
      << errors[0];
}

TEST_F(ScreenRead, ReadsTakeTurnsAtTheScanAndAFailedScanFreesIt) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> inside{0}, entered{0};
  // Scans are told apart by number: 1 is the automatic read held at the gate, 2 the queued read, 3
  // the one that throws, 4 the last read.
  screen->on_scan = [&] {
    const int n = ++entered;
    EXPECT_EQ(++inside, 1) << "two scans at once";
    if (n == 1) gate.wait();
    // Lowered before the throw below, otherwise the fourth scan would count two inside and fail.
    --inside;
    if (n == 3) throw std::runtime_error("grab failed");
  };
  std::thread automatic([&] { b()._execute_screen_read(false); });
  // The forced read may be queued only once the first scan is inside; otherwise it could take the
  // first turn itself.
  ASSERT_TRUE(qv::test::eventually([&] { return entered.load() == 1; }));
  EXPECT_EQ(b().trigger_screen_read_now(), json({{"ok", true}, {"queued", true}}));
  // Gives the queued read time to reach the lock. Without the pause the count could be 1 merely
  // because that read had not started.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(entered.load(), 1) << "the forced read waits for the running scan";
  // Must come before the join, since the automatic thread is waiting on this gate.
  release.set_value();
  automatic.join();
  drain_queue();
  EXPECT_EQ(entered.load(), 2);

  // The scanner's exception passes through to the caller, and the read after it shows that the
  // lock was released on the way out.
  EXPECT_THROW(b()._execute_screen_read(true), std::runtime_error);
  EXPECT_EQ(b()._execute_screen_read(true), Lines{});  // would never return with the lock held
  EXPECT_EQ(entered.load(), 4);
}

}  // namespace
