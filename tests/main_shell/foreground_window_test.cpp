/*
 * Checks how the foreground window becomes a record of exe, pid, title and game flag, with user32
 * and kernel32 replaced by fakes. The matcher is first run alone over a table of exe, title and
 * profile strings. The fixture then installs both fakes, the tests set up a window, the foreground
 * handle and a process image, and the call logs show the order of the system calls. A failed
 * process lookup costs just the exe, while a failed window call costs the whole record.
 */
#include "main_shell/foreground_window.h"

#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"
#include "platform/kernel32.h"
#include "platform/user32.h"
#include "support/fake_kernel32.h"
#include "support/fake_user32.h"

namespace {

using qv::main_shell::_match_is_game_window;
using qv::main_shell::ForegroundWindowInfo;
using qv::main_shell::get_foreground_window_info;

TEST(MatchIsGameWindow, SignaturesAndProfiles) {
  // The longer words of a profile must be found in exe or title, in whatever order and case:
  // "Fortress of team" satisfies "team fortress 2" without the 2. A profile that leaves no usable
  // word, such as "CS 2", must give false instead of matching everything.
  struct Case {
    const char* exe;
    const char* title;
    // Two profiles below are written as split literals because a hex escape swallows the hex
    // digits that follow it: unsplit, the e of "er" would become part of \x9F.
    const char* profile;
    bool expected;
  } cases[] = {
      {"code.exe", "main.py - Visual Studio", "Other", true},  // "cod" inside "code"
      {"notepad.exe", "notes.txt", "Valorant", false},
      {"", "VALORANT   ", "Genel", true},
      {"notepad.exe", "notes.txt", "Genel", false},
      {"notepad.exe", "notes.txt", "", false},
      {"notepad.exe", "notes.txt", "  ", false},
      {"Team Fortress.exe", "", "Team Fortress 2", true},
      {"tf_win64.exe", "Team", "Team Fortress 2", false},
      {"notepad.exe", "Fortress of team", "team fortress 2", true},
      {"notepad.exe", "R6 clips", "R6", true},       // by signature only
      {"notepad.exe", "cs 2 tips", "CS 2", false},   // no token, no signature
      {"RainbowSix.exe", "", "Diğer", true},
      {"notepad.exe", "notes", "Di\xC4\x9F" "er", false},
      {"notepad.exe", "notes", "D\xC4\xB0\xC4\x9E" "ER", false},
      {"tarkov.exe", "Escape", "Escape from Tarkov", false},  // "from" missing
      {"game.exe", "Escape from Tarkov", "Escape from Tarkov", true},
      {"SüperOyun.exe", "", "Süper Oyun", true},  // "ü" splits: "per", "oyun"
      {"notepad.exe", "notes", "ab-cd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_match_is_game_window(c.exe, c.title, c.profile), c.expected)
        << c.exe << " | " << c.title << " | " << c.profile;
  }
}

class ForegroundWithFakes : public testing::Test {
 protected:
  qv::test::FakeUser32 user32;
  qv::test::FakeKernel32 kernel32;
  // The overrides are declared after the fakes, so they are destroyed first and neither outlives
  // the fake it refers to.
  qv::win::ScopedUser32Override use_user32{user32};
  qv::win::ScopedKernel32Override use_kernel32{kernel32};
};

TEST_F(ForegroundWithFakes, ReadsTitlePidAndImageInTheWindowsOrder) {
  user32.windows[0x600001] = {"  Apex Legends  ", false, 4321};
  user32.foreground = 0x600001;
  kernel32.images[4321] = " C:\\Games\\Apex\\r5apex.exe ";
  const ForegroundWindowInfo info = get_foreground_window_info("");
  EXPECT_EQ(info, (ForegroundWindowInfo{"r5apex.exe", 4321, "Apex Legends", true}));
  // The log prints handles in decimal: 0x600001 is 6291457.
  EXPECT_EQ(user32.calls(), (std::vector<std::string>{"GetForegroundWindow()", "GetWindowTextW(6291457,256)",
                                                      "GetWindowThreadProcessId(6291457)"}));
  // 4096 is the limited query right, enough to read an image path. The fake's handle is 1048576
  // plus the pid, so 1052897 belongs to 4321 and shows that the opened handle is the one closed.
  EXPECT_EQ(kernel32.calls(),
            (std::vector<std::string>{"OpenProcess(4096,0,4321)", "QueryFullProcessImageNameW(4321,0,512)",
                                      "CloseHandle(1052897)"}));
  EXPECT_EQ(qv::main_shell::to_json(info).dump(),
            R"({"exe":"r5apex.exe","pid":4321,"title":"Apex Legends","is_game":true})");
}

TEST_F(ForegroundWithFakes, LongTitleKeepsItsFirst120CodePoints) {
  std::string title;
  for (int i = 0; i < 100; ++i) title += "\xC4\x9F\xC3\xBC\xC5\x9F";  // ğüş, 300 code points
  // The two leading blanks show that trimming comes before cutting: cutting first would leave 118
  // letters instead of 120.
  user32.windows[0x600002] = {"  " + title, false, 0};
  user32.foreground = 0x600002;
  const ForegroundWindowInfo info = get_foreground_window_info();
  EXPECT_EQ(qv::utf8_length(info.title), 120u);
  EXPECT_EQ(info.title, qv::utf8_take_first(title, 120));
  EXPECT_EQ(info.pid, 0);
  EXPECT_TRUE(kernel32.calls().empty());  // no process to open
}

TEST_F(ForegroundWithFakes, UnreadableImageLeavesExeEmptyAndClosesTheHandle) {
  user32.windows[0x600003] = {"VALORANT", false, 77};
  user32.foreground = 0x600003;
  kernel32.images[77] = "";
  EXPECT_EQ(get_foreground_window_info(), (ForegroundWindowInfo{"", 77, "VALORANT", true}));
  kernel32.throw_on_query = true;
  EXPECT_EQ(get_foreground_window_info(), (ForegroundWindowInfo{"", 77, "VALORANT", true}));
  // 1048653 is 1048576 + 77: the handle is closed even though the query threw.
  EXPECT_EQ(kernel32.calls().back(), "CloseHandle(1048653)");
  kernel32.images.clear();  // the process cannot be opened
  EXPECT_EQ(get_foreground_window_info(), (ForegroundWindowInfo{"", 77, "VALORANT", true}));
}

TEST_F(ForegroundWithFakes, NoWindowOrAFailingLayerGivesTheEmptyRecord) {
  EXPECT_EQ(get_foreground_window_info("Valorant"), ForegroundWindowInfo{});
  user32.windows[0x600004] = {"VALORANT", false, 77};
  user32.foreground = 0x600004;
  // The title alone would match as a game, so a failure in the last call, after the title was
  // read, must still discard what was gathered.
  for (const char* failing : {"GetForegroundWindow", "GetWindowTextW", "GetWindowThreadProcessId"}) {
    user32.throw_on = failing;
    EXPECT_EQ(get_foreground_window_info(), ForegroundWindowInfo{}) << failing;
  }
}

}  // namespace
