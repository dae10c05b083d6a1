// The background poll loop, run on the test's own thread over a clock whose sleeps drive a
// script of foreground windows (fake user32 and kernel32) and end the loop when told.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <functional>
#include <sstream>

#include "common/clock.h"
#include "common/daemon.h"
#include "main_shell/bridge.h"
#include "platform/kernel32.h"
#include "platform/user32.h"
#include "support/fake_bridge_ports.h"
#include "support/fake_kernel32.h"
#include "support/fake_user32.h"

namespace ms = qv::main_shell;
using qv::json;
using P = qv::test::BridgeTestPeer;
using Lines = std::vector<std::string>;

namespace {

// Fake time whose every sleep first runs the test's hook with the number of sleeps so far.
class ScriptedClock : public qv::FakeClock {
 public:
  std::function<void(int)> on_sleep;
  void sleep_for(double seconds) override {
    ++sleeps;
    qv::FakeClock::sleep_for(seconds);
    if (on_sleep) on_sleep(sleeps);
  }
  int sleeps = 0;
};

bool has_poll_thread() {
  const auto names = qv::running_daemon_names();
  return std::find(names.begin(), names.end(), "qv-poll") != names.end();
}

// A start-up test's poll thread ends within a tick of its bridge closing; it must not see this
// test's fakes or clock, so the fixture waits before it installs them.
struct NoPollThreadLeft {
  NoPollThreadLeft() {
    for (int i = 0; i < 300 && has_poll_thread(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

class PollLoop : public ::testing::Test {
 protected:
  NoPollThreadLeft quiet;
  void SetUp() override {
    ASSERT_FALSE(has_poll_thread());
    setenv("QV_QA_LOG_FILE", qa_path.c_str(), 1);
    bridge = home.make();
    engine = home.fakes.engine;
  }
  void TearDown() override {
    bridge->shutdown();
    unsetenv("QV_QA_LOG_FILE");
  }
  void show(qv::win::HWND hwnd, const std::string& title, qv::win::DWORD pid) {
    user32.windows[hwnd] = {title, false, pid};
    user32.foreground = hwnd;
  }
  std::vector<json> focus_events() {
    std::vector<json> out;
    if (!std::filesystem::exists(qa_path)) return out;
    std::istringstream in(qv::test::read_file_bytes(qa_path));
    for (std::string line; std::getline(in, line);) {
      const json e = json::parse(line);
      if (e["event"] == "game_focus_changed") out.push_back(e["data"]);
    }
    return out;
  }
  Lines focus_logs() {
    Lines out;
    for (const std::string& l : qv::test::log_texts(*bridge)) {
      if (l.rfind("Oyun odağı", 0) == 0) out.push_back(l);
    }
    return out;
  }

  qv::test::BridgeTestHome home;
  const std::string qa_path = home.root() + "/qa.jsonl";
  qv::test::FakeUser32 user32;
  qv::test::FakeKernel32 kernel32;
  qv::win::ScopedUser32Override use_user32{user32};
  qv::win::ScopedKernel32Override use_kernel32{kernel32};
  ScriptedClock clock;
  qv::ScopedClockOverride use_clock{clock};
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
  std::shared_ptr<qv::test::FakeCaptureEngine> engine;
};

TEST_F(PollLoop, ForegroundChangesGiveEventsAndGameLines) {
  kernel32.images[10] = "C:\\Windows\\notepad.exe";
  kernel32.images[20] = "C:\\Riot\\VALORANT-Win64-Shipping.exe";
  kernel32.images[21] = "C:\\Riot\\VALORANT-Win64-Shipping.exe";
  kernel32.images[30] = "";  // a protected process
  show(1, "notes.txt - Notepad", 10);
  // Check n runs after sleep 2n; what the sleep before it shows is what that check sees.
  const std::map<int, std::function<void()>> script = {
      {2, [] {}},                                                   // unchanged: no event
      {4, [&] { show(2, "  VALORANT   ", 20); }},                   // a game: event and line
      {6, [&] { show(3, "VALORANT", 21); }},                        // the pid alone changed
      {8, [&] { show(3, "VALORANT - Ranked", 21); }},               // a new title
      {10, [&] { show(1, "notes.txt - Notepad", 10); }},            // away: event, no line
      {12, [&] { show(4, "Rainbow Six Siege", 30); }},              // unreadable process name
      {14, [&] { user32.throw_on = "GetForegroundWindow"; }},       // no window at all
  };
  clock.on_sleep = [&](int n) {
    auto it = script.find(n);
    if (it != script.end()) it->second();
    if (n == 16) P::_closed(*bridge).store(true);
  };
  bridge->_background_poll_loop();

  const auto events = focus_events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].dump(), R"({"exe":"notepad.exe","pid":10,"title":"notes.txt - Notepad","is_game":false})");
  EXPECT_EQ(events[1]["title"], "VALORANT");
  EXPECT_EQ(events[2]["title"], "VALORANT - Ranked");
  EXPECT_EQ(events[3]["exe"], "notepad.exe");
  EXPECT_EQ(events[4]["exe"], "");
  EXPECT_EQ(events[5].dump(), R"({"exe":"","pid":0,"title":"","is_game":false})");
  EXPECT_EQ(focus_logs(), (Lines{"Oyun odağı algılandı: VALORANT (VALORANT-Win64-Shipping.exe)",
                                 "Oyun odağı algılandı: VALORANT - Ranked (VALORANT-Win64-Shipping.exe)",
                                 "Oyun odağı algılandı: Rainbow Six Siege (korumalı süreç)"}));
  // Every check with a game in front, changed or not: checks 2, 3, 4 and 6.
  EXPECT_EQ(engine->activity_marks.load(), 4);
  EXPECT_EQ(engine->health_checks.load(), 0);  // closed before the first full cycle ended
}

TEST_F(PollLoop, TheTwentySecondStepRunsAfterEachFullCycle) {
  engine->healthy = false;
  clock.on_sleep = [&](int n) {
    if (n == 45) P::_closed(*bridge).store(true);
  };
  bridge->_background_poll_loop();
  EXPECT_EQ(clock.sleeps, 45);
  EXPECT_EQ(engine->health_checks.load(), 2);
  EXPECT_EQ(engine->register_calls.load(), 2);
  EXPECT_EQ(focus_events().size(), 1u);  // the empty foreground, once
}

TEST_F(PollLoop, ClosedAtTheEndOfACycleSkipsItsStep) {
  clock.on_sleep = [&](int n) {
    if (n == 20) P::_closed(*bridge).store(true);
  };
  bridge->_background_poll_loop();
  EXPECT_EQ(engine->health_checks.load(), 0);
}

}  // namespace
