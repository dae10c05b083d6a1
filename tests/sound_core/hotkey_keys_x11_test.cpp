// The keyboard stand-ins on the test display: scan codes from the keymap, synthetic strokes and
// Unicode text as a focused window receives them, key states, and the hook library's listener
// (player keys seen, injected ones not, suppression by grab, a grab another client holds).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <sys/wait.h>

#include "support/services.h"
#include "platform/keyboard_hook.h"
#include "platform/keyboard_input.h"
#include "sound_core/input_send.h"
#include "support/child_process.h"
#include "support/hotkey_x11_keys.h"

#include <X11/keysym.h>

namespace qv::sound_core {
namespace {

using qv::test::KeyWindow;
using qv::test::PlayerKeyboard;
using qv::test::wait_until;
using qv::win::KeyboardEvent;

bool vk_down(int vk) { return (qv::win::GetAsyncKeyState(vk) & 0x8000) != 0; }

TEST(KeysX11, ScanCodesFromTheKeymap) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  struct Case {
    unsigned vk;
    unsigned scan;
  } cases[] = {{77, 0x32}, {163, 0x1D}, {162, 0x1D}, {65, 0x1E}, {13, 0x1C}, {119, 0x42}};
  for (const auto& c : cases) EXPECT_EQ(qv::win::MapVirtualKeyW(c.vk, qv::win::MAPVK_VK_TO_VSC), c.scan) << c.vk;
}

TEST(KeysX11, KeyStatesFollowThePlayersKeys) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  PlayerKeyboard player;
  player.key(XK_m, true);
  player.key(XK_Control_R, true);
  EXPECT_TRUE(vk_down(77));
  EXPECT_TRUE(vk_down(17));   // either hand
  EXPECT_TRUE(vk_down(163));
  EXPECT_FALSE(vk_down(162));
  EXPECT_FALSE(vk_down(78));
  player.key(XK_Control_R, false);
  player.key(XK_m, false);
  EXPECT_FALSE(vk_down(77));
  EXPECT_FALSE(vk_down(17));
}

// The poller's scan reads the keymap once: a change during the scan shows in the next one,
// and reads outside any scan are fresh each time.
TEST(KeysX11, AScanAnswersFromOneLookAtTheKeymap) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  PlayerKeyboard player;
  {
    const qv::win::KeyStateScan scan;
    EXPECT_FALSE(vk_down(77));
    player.key(XK_m, true);
    EXPECT_FALSE(vk_down(77));
    {
      const qv::win::KeyStateScan nested;
      EXPECT_FALSE(vk_down(77));
    }
    EXPECT_FALSE(vk_down(77));  // the outer scan still holds its look
  }
  EXPECT_TRUE(vk_down(77));
  {
    const qv::win::KeyStateScan scan;
    EXPECT_TRUE(vk_down(77));
    player.key(XK_m, false);
    EXPECT_TRUE(vk_down(77));
  }
  EXPECT_FALSE(vk_down(77));
}

TEST(KeysX11, ComboReachesTheWindowInOrder) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  KeyWindow window;
  ASSERT_TRUE(send_game_key_combo("shift+enter", 0.015));
  EXPECT_TRUE(wait_until([&] { return window.keys().size() >= 4; }));
  EXPECT_EQ(window.strokes(), (std::vector<std::string>{"down Shift_L", "down Return", "up Return", "up Shift_L"}));
}

TEST(KeysX11, UnicodeTextIsTypedExactlyAndLeavesNoTrace) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  KeyWindow window;
  auto lib = qv::win::make_x11_keyboard_hook_library();
  std::atomic<int> m_hook{0};
  lib->on_press_key("m", [&](const KeyboardEvent&) { ++m_hook; });
  // Read the virtual key of "m" all through the typing: a spare keycode never counts for it.
  std::atomic<bool> typing{true};
  std::atomic<int> m_down_reads{0};
  std::thread watcher([&] {
    while (typing) {
      if (vk_down(77)) ++m_down_reads;
    }
  });
  const std::string text = "çş😀 m";
  const bool sent = send_game_unicode_text(text, 0.0);
  typing = false;
  watcher.join();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(wait_until([&] { return window.text().size() >= text.size(); }));
  EXPECT_EQ(window.text(), text);
  EXPECT_EQ(m_down_reads.load(), 0);
  EXPECT_TRUE(wait_until([] { return qv::win::unicode_spares_in_use() == 0; }, 2.0));
  EXPECT_GT(qv::win::unicode_spare_keycode_count(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(m_hook.load(), 0);
}

// The spare cleaner is a daemon thread on the shared connection: an exit while it still runs
// must not let it into Xlib after libX11 has freed its locks (a sanitizer report, or a crash).
TEST(KeysX11, ExitingWhileTheSpareCleanerRunsIsClean) {
  QV_REQUIRE_SERVICE("x11");
  EXPECT_TRUE(qv::test::run_program({"/proc/self/exe", "--gtest_filter=KeysX11Child.DISABLED_ExitsWhileSparesAreMapped",
                                     "--gtest_also_run_disabled_tests"}));
}

// Runs only as the child of the test above: returns while the typed spare is still mapped.
TEST(KeysX11Child, DISABLED_ExitsWhileSparesAreMapped) {
  KeyWindow window;
  ASSERT_TRUE(send_game_unicode_text("ç", 0.0));
  // The cleaner wakes every 40 ms and keeps the spare for 200 ms of idle typing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GT(qv::win::unicode_spares_in_use(), 0);
}

// A window reads a key's symbol from the mapping as it stands when it handles the key, so a
// spare must not be remapped while a key typed with it may still wait in a window's queue. The
// window is new and reads the keymap only at its first key, while the first spares are mapped:
// a change it missed there shows as a character lost or typed with the spare's old symbol.
TEST(KeysX11, TextOfMoreCharactersThanSparesArrivesExactly) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  KeyWindow window;
  const int spare_count = qv::win::unicode_spare_keycode_count();
  ASSERT_GT(spare_count, 0);
  const std::u32string pool = U"abcdefghijklmnopqrstuvwxyzçşğüöıâ0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  ASSERT_GT(pool.size(), static_cast<size_t>(spare_count) * 2);
  std::string text;
  for (size_t i = 0; i < static_cast<size_t>(spare_count) * 2; ++i) qv::append_utf8(text, pool[i]);
  // the window handles its keys every few milliseconds while they come
  std::atomic<bool> typing{true};
  std::thread reader([&] {
    while (typing) {
      window.read();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const bool sent = send_game_unicode_text(text, 0.0);
  typing = false;
  reader.join();
  ASSERT_TRUE(sent);
  EXPECT_EQ(window.text(), text);
}

// Spares a process left mapped when it ended are borrowed (and emptied) by the next one. The
// program itself is the other process: typing and ending at once, or telling its spare count.
constexpr const char* kTypeAndExit = "QV_TEST_TYPE_AND_EXIT";
constexpr const char* kCountAndExit = "QV_TEST_COUNT_SPARES_AND_EXIT";
[[maybe_unused]] const bool child_role = [] {
  if (const char* text = std::getenv(kTypeAndExit)) std::_Exit(send_game_unicode_text(text, 0.0) ? 0 : 255);
  if (std::getenv(kCountAndExit)) std::_Exit(std::min(qv::win::unicode_spare_keycode_count(), 254));
  return false;
}();

// The child's exit status, -1 when it did not end normally.
int run_self(const char* role, const char* value) {
  setenv(role, value, 1);
  const pid_t pid = qv::test::spawn_program({std::filesystem::read_symlink("/proc/self/exe").string()});
  unsetenv(role);
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int empty_keycodes(Display* d) {
  int lo = 0, hi = 0, per = 0;
  XDisplayKeycodes(d, &lo, &hi);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
  int n = 0;
  for (int k = 0; k <= hi - lo; ++k) n += std::all_of(syms + k * per, syms + (k + 1) * per, [](KeySym s) { return s == NoSymbol; });
  XFree(syms);
  return n;
}

TEST(KeysX11, SparesAnEndedProcessLeftMappedAreBorrowedAgain) {
  QV_REQUIRE_SERVICE("x11");
  // this process's cleaner empties the spares it typed with, also while a child types on them
  ASSERT_TRUE(wait_until([] { return qv::win::unicode_spares_in_use() == 0; }, 2.0));
  // a client that stays, as on any desktop (the last one leaving would reset the server's keymap)
  Display* stays = XOpenDisplay(nullptr);
  ASSERT_NE(stays, nullptr);
  const int spares = run_self(kCountAndExit, "1");
  ASSERT_GT(spares, 3);
  EXPECT_EQ(empty_keycodes(stays), spares);  // it emptied what earlier ones left
  ASSERT_EQ(run_self(kTypeAndExit, "çşğ"), 0);
  ASSERT_EQ(empty_keycodes(stays), spares - 3);  // it ended before emptying them
  EXPECT_EQ(run_self(kCountAndExit, "1"), spares);
  EXPECT_EQ(empty_keycodes(stays), spares);
  XCloseDisplay(stays);
}

TEST(HooksX11, PlayerKeysReachHooksInjectedOnesDoNot) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  PlayerKeyboard player;
  auto lib = qv::win::make_x11_keyboard_hook_library();
  std::atomic<int> presses{0}, releases{0}, hotkeys{0};
  std::atomic<int> scan{0};
  lib->on_press_key("m", [&](const KeyboardEvent& e) {
    scan = e.scan_code;
    ++presses;
  });
  lib->on_release_key("m", [&](const KeyboardEvent&) { ++releases; });
  lib->add_hotkey("ctrl+f8", [&] { ++hotkeys; });
  const auto st = lib->listener_state();
  EXPECT_TRUE(st.present && st.listening.value_or(false) && st.thread_alive.value_or(false));

  player.tap(XK_m);
  EXPECT_TRUE(wait_until([&] { return presses == 1 && releases == 1; }));
  EXPECT_EQ(scan.load(), 0x32);
  player.key(XK_Control_L, true);
  player.tap(XK_F8);
  player.key(XK_Control_L, false);
  EXPECT_TRUE(wait_until([&] { return hotkeys == 1; }));

  player.injected_tap(XK_m);  // the XTEST device
  lib->press("m");
  lib->release("m");
  ASSERT_TRUE(send_game_key_combo("m", 0.015));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(presses.load(), 1);
  EXPECT_EQ(releases.load(), 1);
}

TEST(HooksX11, SuppressingHookSwallowsTheKeyUntilUnhooked) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  PlayerKeyboard player;
  KeyWindow window;
  auto lib = qv::win::make_x11_keyboard_hook_library();
  std::atomic<int> fired{0};
  const auto h = lib->on_press_key("1", [&](const KeyboardEvent&) { ++fired; }, true);
  player.tap(XK_1);
  EXPECT_TRUE(wait_until([&] { return fired == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(window.keys().empty());

  lib->unhook(h);
  player.tap(XK_1);
  EXPECT_TRUE(wait_until([&] { return window.keys().size() == 2; }));
  EXPECT_EQ(window.strokes(), (std::vector<std::string>{"down 1", "up 1"}));
  EXPECT_EQ(fired.load(), 1);
}

TEST(HooksX11, KeyGrabbedByAnotherClientFailsOnlyTheSuppressingHook) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::settle_after_probe();
  PlayerKeyboard player;
  qv::test::KeyGrabber other(XK_2);
  auto lib = qv::win::make_x11_keyboard_hook_library();
  EXPECT_THROW(lib->on_press_key("2", [](const KeyboardEvent&) {}, true), qv::win::KeyboardHookError);
  std::atomic<int> fired{0};
  lib->on_press_key("2", [&](const KeyboardEvent&) { ++fired; });
  player.tap(XK_2);  // raw events arrive during the other client's grab
  EXPECT_TRUE(wait_until([&] { return fired == 1; }));
}

}  // namespace
}  // namespace qv::sound_core
