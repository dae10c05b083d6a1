// Typing into the game chat over a recording SendInput, a fake hook library and fake marks:
// what is typed, which chat key opens the chat, the marks around the keys, each fallback, and
// the message abandoned while our own window is in front.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/clock.h"
#include "common/utf8.h"
#include "delivery_rig.h"
#include "main_shell/delivery_auto_chat.h"
#include "platform/win_base.h"

namespace {

using qv::json;
using qv::test::DeliveryRig;
using Strings = std::vector<std::string>;

// The Unicode characters sent through SendInput, in order.
std::string typed_text(const qv::test::FakeKeyboardInput& keys) {
  // Gathers UTF-16 units first and converts at the end, because a character such as an emoji
  // arrives as two units that mean nothing on their own.
  std::u16string units;
  for (const auto& call : keys.calls()) {
    for (const auto& in : call) {
      // Key-up events repeat the same unit and would double each character. Events without the
      // Unicode flag, such as the chat key, are not text.
      if ((in.ki.dwFlags & qv::win::KEYEVENTF_UNICODE) && !(in.ki.dwFlags & qv::win::KEYEVENTF_KEYUP)) {
        units.push_back(static_cast<char16_t>(in.ki.wScan));
      }
    }
  }
  return qv::win::from_wide(units.c_str());
}

// Sends run in the background, so tests go through type(), which waits for the typing to end
// before anything is read. Results are then taken from the recorded keys, the clipboard, the hook
// library and the engine's journal.
class AutoChat : public ::testing::Test {
 protected:
  void type(const std::string& text, const std::optional<std::string>& channel = std::nullopt) {
    rig.b->_send_auto_chat_async(text, channel);
    DeliveryRig::wait_typing_done();
  }
  Strings marks() {
    Strings out;
    for (const auto& e : rig.journal()) {
      // Keeps the begin and end marks and cuts the "engine." prefix, so the expected lists stay
      // short.
      if (e.find("_synthetic_key ") != std::string::npos) out.push_back(e.substr(std::string("engine.").size()));
    }
    return out;
  }

  // The waits in the typing code run on this clock, so their sum can be checked exactly. The
  // override stands before the rig, so it is in force when the rig is built and until it is gone.
  qv::FakeClock clock{100.0};
  qv::ScopedClockOverride clock_override{clock};
  DeliveryRig rig;
};

TEST_F(AutoChat, BlankAndBlockedTextsStartNothing) {
  // The last text is the block marker with nothing but blanks around it; it is recognised after
  // trimming.
  for (const char* text : {"", " \r\n\t", "  [ENGELLENDİ] \n"}) {
    rig.b->_send_auto_chat_async(text);
    // Checked without waiting: typing counts as done right after the call because no work was
    // started.
    EXPECT_TRUE(DeliveryRig::typing_done()) << text;
  }
  EXPECT_TRUE(rig.keys.calls().empty());
  EXPECT_TRUE(rig.clipboard.texts().empty());
}

TEST_F(AutoChat, TypesTheFlattenedTextBetweenChatKeyAndEnter) {
  // The expected time is 0.4 s of fixed waits and holds plus 12 units of 5 ms, 0.46 s together.
  // The text has ten single units and the emoji's two.
  const double t0 = clock.now();
  // A line break and a run of tabs each become one space, while the two plain spaces before "d"
  // are kept.
  type("a\r\nb\t\tc  d ğ😀");
  EXPECT_EQ(typed_text(rig.keys), "a b c  d ğ😀");
  EXPECT_EQ(rig.clipboard.texts(), Strings{"a b c  d ğ😀"});
  EXPECT_EQ(marks(), (Strings{"begin_synthetic_key y", "end_synthetic_key y", "begin_synthetic_key enter",
                              "end_synthetic_key enter"}));
  EXPECT_TRUE(rig.hooks->calls().empty());
  // Fixed waits and holds, plus 5 ms per UTF-16 unit (the emoji takes two).
  EXPECT_NEAR(clock.now() - t0, 0.06 + 0.035 + 0.18 + 0.09 + 0.035 + 12 * 0.005, 1e-9);

  // The marker blocks a message only when it is the whole text; with words after it, the line is
  // sent unchanged.
  type("[ENGELLENDİ] ama devamı var");
  EXPECT_EQ(rig.clipboard.texts().back(), "[ENGELLENDİ] ama devamı var");
}

TEST_F(AutoChat, ChannelAndChatKeys) {
  // An explicit channel is trimmed and compared without case; a missing or empty one falls back to
  // the setting, and an empty setting to the team channel. Empty or null chat keys fall back to y
  // for team and t for all, and " U " is read as u.
  struct Case {
    json settings;
    std::optional<std::string> channel;
    const char* key;
  } cases[] = {
      {json::object(), " ALL", "t"},
      {json::object(), "takim", "y"},
      {json{{"auto_chat_channel", "all"}}, std::nullopt, "t"},
      {json{{"auto_chat_channel", "all"}}, "", "t"},
      {json{{"auto_chat_channel", ""}}, std::nullopt, "y"},
      {json{{"game_team_chat_key", ""}, {"game_all_chat_key", nullptr}}, std::nullopt, "y"},
      {json{{"game_team_chat_key", ""}, {"game_all_chat_key", nullptr}}, "all", "t"},
      {json{{"game_team_chat_key", " U "}}, std::nullopt, "u"},
  };
  for (const auto& c : cases) {
    // A fresh rig per case, so that no settings or journal entries carry over from the case
    // before.
    DeliveryRig r;
    r.settings(c.settings);
    r.b->_send_auto_chat_async("merhaba", c.channel);
    DeliveryRig::wait_typing_done();
    const auto journal = r.journal();
    ASSERT_FALSE(journal.empty());
    // The first journal entry is the mark for the chat key, so it shows which key was chosen.
    EXPECT_EQ(journal.front(), std::string("engine.begin_synthetic_key ") + c.key) << c.settings << c.channel.value_or("-");
  }
}

TEST_F(AutoChat, TwoKeyComboIsMarkedWholeAndEndedInReverse) {
  // Both keys are marked before the combo is sent and released in reverse, like fingers on a
  // keyboard. The last enter pair belongs to the key that sends the message.
  rig.settings(json{{"game_team_chat_key", "Shift+Enter"}});
  type("x1");
  EXPECT_EQ(marks(), (Strings{"begin_synthetic_key shift", "begin_synthetic_key enter", "end_synthetic_key enter",
                              "end_synthetic_key shift", "begin_synthetic_key enter", "end_synthetic_key enter"}));

  // A mark that throws: the keys marked so far are ended, the message stops silently.
  DeliveryRig r;
  r.settings(json{{"game_team_chat_key", "Shift+Enter"}});
  // The journal shows the attempt to mark enter, but only shift was marked successfully, so only
  // shift is ended.
  r.home.fakes.engine->begin_key_throws = {"enter"};
  r.b->_send_auto_chat_async("x2");
  DeliveryRig::wait_typing_done();
  Strings got;
  for (const auto& e : r.journal()) got.push_back(e);
  EXPECT_EQ(got, (Strings{"engine.begin_synthetic_key shift", "engine.begin_synthetic_key enter",
                          "engine.end_synthetic_key shift"}));
  EXPECT_EQ(typed_text(r.keys), "");
}

TEST_F(AutoChat, GuardKeysEndsEveryMarkAlsoOnAThrow) {
  auto& engine = *rig.home.fakes.engine;
  // Ending b throws, yet a is still ended and the result of the action comes back, so a failing
  // end mark is swallowed.
  engine.end_key_throws = {"b"};
  EXPECT_TRUE(qv::main_shell::auto_chat::_guard_keys(engine, {"a", "b"}, [] { return true; }));
  // An exception from the action itself does reach the caller, but only after c has been ended.
  EXPECT_THROW(qv::main_shell::auto_chat::_guard_keys(engine, {"c"}, []() -> bool { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(marks(), (Strings{"begin_synthetic_key a", "begin_synthetic_key b", "end_synthetic_key b",
                              "end_synthetic_key a", "begin_synthetic_key c", "end_synthetic_key c"}));
}

TEST_F(AutoChat, HookLibraryFallbacks) {
  // A single chat key is pressed and released separately, and a combo goes out as one send call.
  // The text is then written whole and enter pressed, all through the hook library.
  struct Case {
    const char* key;
    Strings calls;
  } cases[] = {
      {"Y", {"press_key y", "release_key y", "write héllo", "press_key enter", "release_key enter"}},
      {"shift+enter", {"send shift+enter", "write héllo", "press_key enter", "release_key enter"}},
  };
  for (const auto& c : cases) {
    DeliveryRig r;
    // A result of 0 means the system accepted no input, and that is what switches to the hook
    // library.
    r.keys.send_result = 0;  // SendInput inserts nothing
    r.settings(json{{"game_team_chat_key", c.key}});
    r.b->_send_auto_chat_async("héllo");
    DeliveryRig::wait_typing_done();
    EXPECT_EQ(r.hooks->calls(), c.calls) << c.key;
  }

  // No hook library when one is needed: the message stops there, without Enter; the next is typed.
  DeliveryRig r;
  r.keys.send_result = 0;
  {
    // Replaces the keyboard facility with none until the block ends. The wait must stay inside the
    // block, or the background send could find the library again.
    qv::sound_core::ScopedKeyboardFacility none(nullptr);
    r.b->_send_auto_chat_async("first");
    DeliveryRig::wait_typing_done();
  }
  Strings got;
  for (const auto& e : r.journal()) got.push_back(e);
  // The chat key's mark is ended although the key could not be sent, so the engine is not left
  // treating y as synthetic.
  EXPECT_EQ(got, (Strings{"engine.begin_synthetic_key y", "engine.end_synthetic_key y"}));
  r.keys.send_result.reset();
  // A failed message must not block the next one, so typing works again as soon as SendInput does.
  r.b->_send_auto_chat_async("second");
  DeliveryRig::wait_typing_done();
  EXPECT_EQ(typed_text(r.keys), "second");
}

TEST_F(AutoChat, OwnWindowInFront) {
  using qv::win::HWND;
  // Ownership is decided by the process that owns the front window. With no window in front, or
  // when the window layer throws, the answer is no and typing is not held back.
  struct Case {
    const char* what;
    HWND foreground;
    bool throws;
    bool own;
  } cases[] = {
      {"own window", 7, false, true},
      {"game window", 8, false, false},
      {"none", 0, false, false},
      {"window layer fails", 7, true, false},
  };
  // The first window carries the test's own process id and the second a different one.
  rig.user32.windows[7] = {"QV Parlivo", false, static_cast<qv::win::DWORD>(getpid())};
  rig.user32.windows[8] = {"Valorant", false, 4242};
  for (const auto& c : cases) {
    rig.user32.foreground = c.foreground;
    rig.user32.throw_on_any_call = c.throws;
    EXPECT_EQ(qv::main_shell::DesktopWebViewBridge::_is_own_process_foreground(), c.own) << c.what;
  }
  // A line typed while our own window is in front would come back to the page: nothing is typed.
  rig.user32.throw_on_any_call = false;
  rig.user32.foreground = 7;
  type("loop?");
  EXPECT_TRUE(rig.keys.calls().empty());
  // The clipboard stays untouched as well, so the message is dropped before any step of the
  // delivery.
  EXPECT_TRUE(rig.clipboard.texts().empty());
  rig.user32.foreground = 8;
  type("game");
  EXPECT_EQ(typed_text(rig.keys), "game");
}

}  // namespace
