// Key-name resolution and synthetic input over a recording SendInput and a fake hook library.
#include <gtest/gtest.h>

#include <memory>

#include "common/clock.h"
#include "sound_core/input_facility.h"
#include "sound_core/input_keys.h"
#include "sound_core/input_send.h"
#include "support/fake_keyboard.h"

namespace qv::sound_core {
namespace {

using qv::test::FakeKeyboardHookLibrary;
using qv::test::FakeKeyboardInput;
using Kind = qv::win::KeyboardHookLibrary::Kind;

// Members are destroyed in reverse order, so each override ends before the fake it refers to; keep
// every fake declared above its override.
class InputKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // Maps virtual key to scan code. Keys left out on purpose, such as 55, 116, 36 and 160, come
    // back with scan code 0, and several tests below count on that.
    input.scan_codes = {{163, 0x1D}, {162, 0x1D}, {77, 0x32}, {65, 0x1E}, {16, 0x2A}, {13, 0x1C}, {119, 0x42}};
  }
  FakeKeyboardInput input;
  qv::win::ScopedKeyboardInputOverride input_override{input};
  std::shared_ptr<FakeKeyboardHookLibrary> lib = std::make_shared<FakeKeyboardHookLibrary>();
  ScopedKeyboardFacility facility{lib};
  // Holds and pauses move this clock instead of really waiting, so tests measure them as
  // differences of clock.now().
  FakeClock clock{100.0};
  ScopedClockOverride clock_override{clock};
};

TEST_F(InputKeys, ResolvesOneKeyName) {
  // Only the first code is used. 285 is 256 + 29: the 256 turns into the extended flag and 29
  // stays as the scan code, hence {0, 29, true} for names without a virtual key.
  lib->scan_answer = std::vector<int>{285, 30};
  struct Case {
    std::string name;
    KeyTriple want;
  } cases[] = {
      {"  Right CTRL ", {163, 0x1D, true}}, {"ctrl", {162, 0x1D, false}}, {"A", {65, 0x1E, false}},
      {"a", {65, 0x1E, false}},             {"7", {55, 0, false}},        {"F5", {116, 0, false}},
      {"m", {77, 0x32, false}},             {"f13", {0, 29, true}},        {"ab", {0, 29, true}},
  };
  // Both Ctrl keys share scan code 0x1D, so only the virtual key and the extended flag tell them
  // apart. Plain "ctrl" means the left one.
  for (const auto& c : cases) EXPECT_EQ(_resolve_win_vk_and_scan(c.name), c.want) << c.name;
}

TEST_F(InputKeys, EmptyNameAsksNobody) {
  EXPECT_EQ(_resolve_win_vk_and_scan("   "), KeyTriple{});
  EXPECT_EQ(_resolve_win_vk_and_scan(""), KeyTriple{});
  // A name that is blank after trimming must return before either lookup, not merely come back
  // empty from them.
  EXPECT_EQ(input.map_calls(), 0);
  EXPECT_EQ(lib->scan_calls(), 0);
}

TEST_F(InputKeys, LibraryAnswersOnlyNamesWithoutVirtualKey) {
  struct Case {
    std::optional<std::vector<int>> answer;
    bool throws;
    KeyTriple want;
  } cases[] = {
      {std::vector<int>{285}, false, {0, 29, true}},
      {std::vector<int>{30}, false, {0, 30, false}},
      {std::vector<int>{}, false, {}},
      {std::nullopt, false, {}},  // a replacement without the lookup
      {std::vector<int>{30}, true, {}},
  };
  for (const auto& c : cases) {
    lib->scan_answer = c.answer;
    lib->scan_throws = c.throws;
    EXPECT_EQ(_resolve_win_vk_and_scan("é"), c.want);
  }
  EXPECT_EQ(_resolve_win_vk_and_scan("m").vk, 77);
  // One lookup for each of the five cases, including those that throw or have no answer.
  EXPECT_EQ(lib->scan_calls(), 5);  // never for "m"
  // With no facility at all, an unknown name still yields an empty triple rather than an error.
  ScopedKeyboardFacility none{nullptr};
  EXPECT_EQ(_resolve_win_vk_and_scan("+"), KeyTriple{});
}

TEST_F(InputKeys, MapVirtualKeyFailureKeepsTheVirtualKey) {
  input.scan_codes.clear();
  // The extended flag comes from the key's name, so it survives when no scan code is found.
  EXPECT_EQ(_resolve_win_vk_and_scan("right ctrl"), (KeyTriple{163, 0, true}));
  input.map_throws = true;
  EXPECT_EQ(_resolve_win_vk_and_scan("m"), (KeyTriple{77, 0, false}));
}

// Polling uses the side-neutral modifier codes: "ctrl" is 17 here but 162 when resolved for
// sending. Equal codes are merged, while 16 and 160 both stay. One empty or unknown part empties
// the whole list, so "ctrl+bogus" never shrinks to a bare Ctrl.
TEST_F(InputKeys, ResolvesPollLists) {
  struct Case {
    std::string expr;
    std::vector<int> want;
  } cases[] = {
      {"M", {77}},          {"ctrl+f8", {17, 119}},  {" Ctrl + SHIFT + m ", {17, 16, 77}}, {"mouse4", {5}},
      {"left ctrl", {162}}, {"win+e", {91, 69}},     {"ctrl+ctrl", {17}},                  {"shift+left shift", {16, 160}},
      {"ctrl++", {}},       {"+m", {}},              {"m+", {}},                           {"ctrl+bogus", {}},
      {"", {}},             {"control", {17}},
  };
  for (const auto& c : cases) EXPECT_EQ(_resolve_hotkey_vks(c.expr), c.want) << c.expr;
  // "control" is an alias of the poll lists only; the sending side doesn't know it.
  EXPECT_EQ(_resolve_win_vk_and_scan("control"), KeyTriple{});
}

// "left" is dropped only when the whole name is a lone modifier. "Right ctrl" keeps its side, and
// " Left Ctrl+M " is just trimmed and lowercased.
TEST_F(InputKeys, NormalisesHotkeyNames) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {" Left Ctrl ", "ctrl"}, {"CAPS LOCK", "capslock"}, {"Spacebar", "space"}, {"left shift", "shift"},
      {"left alt", "alt"},     {"Right Ctrl", "right ctrl"}, {" Left Ctrl+M ", "left ctrl+m"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_hotkey_name(c.raw), c.want) << c.raw;
}

// ---- synthetic input ----

struct Rec {
  // flags holds the Windows KEYEVENTF bits: 1 extended, 2 key up, 4 Unicode, 8 scan code.
  int vk, scan, flags;
  bool operator==(const Rec&) const = default;
};
// Flattens all SendInput calls into one list in order. Call boundaries are lost, so tests that
// care about them check calls().size() as well.
std::vector<Rec> records(const FakeKeyboardInput& in) {
  std::vector<Rec> out;
  for (const auto& call : in.calls()) {
    for (const auto& r : call) {
      EXPECT_EQ(r.type, 1u);
      EXPECT_EQ(r.ki.time, 0u);
      EXPECT_EQ(r.ki.dwExtraInfo, 0u);
      out.push_back({r.ki.wVk, r.ki.wScan, static_cast<int>(r.ki.dwFlags)});
    }
  }
  return out;
}

TEST_F(InputKeys, SendsOneKeyEvent) {
  lib->scan_answer = std::vector<int>{285};
  EXPECT_TRUE(_send_game_ptt_key("right ctrl", true));
  EXPECT_TRUE(_send_game_ptt_key("right ctrl", false));
  EXPECT_TRUE(_send_game_ptt_key("m", true));
  EXPECT_TRUE(_send_game_ptt_key("m", false));
  EXPECT_TRUE(_send_game_ptt_key("7", true));     // no scan code: virtual key only
  EXPECT_TRUE(_send_game_ptt_key("home", false));  // extended, no scan code
  EXPECT_TRUE(_send_game_ptt_key("f13", true));    // the library's code only
  // With a scan code the flags carry 8: right Ctrl goes down as 8 + 1 = 9 and up as 8 + 1 + 2 =
  // 11. "home" has none, so its release is 1 + 2 = 3.
  EXPECT_EQ(records(input), (std::vector<Rec>{{163, 0x1D, 9}, {163, 0x1D, 11}, {77, 0x32, 8}, {77, 0x32, 10},
                                               {55, 0, 0}, {36, 0, 3}, {0, 29, 9}}));
}

TEST_F(InputKeys, SendFailures) {
  // Without this the library could supply a scan code for "bogus" and the event would be sent.
  ScopedKeyboardFacility none{nullptr};
  EXPECT_FALSE(_send_game_ptt_key("bogus", true));
  EXPECT_TRUE(input.calls().empty());
  input.send_result = 0;
  EXPECT_FALSE(_send_game_ptt_key("m", true));
  // Clears the forced count so that the next failure can come only from the throw.
  input.send_result.reset();
  input.send_throws = true;
  EXPECT_FALSE(_send_game_ptt_key("m", true));
}

TEST_F(InputKeys, PushToTalkPressAcrossFacilityKinds) {
  struct Case {
    const char* what;
    std::shared_ptr<FakeKeyboardHookLibrary> facility;
    bool send_fails;
    bool lib_fails;
    bool want;
    // Counts attempts, so a SendInput call that fails still adds one.
    size_t sends;
    std::vector<std::string> lib_calls;
  };
  auto make = [](Kind k) { return std::make_shared<FakeKeyboardHookLibrary>(k); };
  // The library is a fallback, called only after SendInput fails. A replacement takes the key over
  // completely: SendInput isn't tried, not even when the replacement fails.
  Case cases[] = {
      {"library, SendInput works", make(Kind::Library), false, false, true, 1, {}},
      {"library, SendInput fails", make(Kind::Library), true, false, true, 1, {"press_key m"}},
      {"library, both fail", make(Kind::Library), true, true, false, 1, {"press_key m"}},
      {"nothing, SendInput works", nullptr, false, false, true, 1, {}},
      {"nothing, SendInput fails", nullptr, true, false, false, 1, {}},
      {"replacement", make(Kind::Replacement), false, false, true, 0, {"press_key m"}},
      {"replacement fails", make(Kind::Replacement), false, true, false, 0, {"press_key m"}},
  };
  for (auto& c : cases) {
    FakeKeyboardInput in;
    in.scan_codes = {{77, 0x32}};
    if (c.send_fails) in.send_result = 0;
    qv::win::ScopedKeyboardInputOverride o{in};
    if (c.facility) c.facility->press_throws = c.lib_fails;
    ScopedKeyboardFacility f{c.facility};
    // The name is trimmed and lowercased before it is passed on, which is why the library sees
    // "press_key m".
    EXPECT_EQ(_press_or_release_ptt_key(" M ", true), c.want) << c.what;
    EXPECT_EQ(in.calls().size(), c.sends) << c.what;
    if (c.facility) {
      EXPECT_EQ(c.facility->calls(), c.lib_calls) << c.what;
    }
  }
  // The fixture's own fakes are back in force here. Their empty records show that a blank name
  // reaches neither route, and that no case above leaked past its overrides.
  EXPECT_FALSE(_press_or_release_ptt_key("  ", true));
  EXPECT_TRUE(input.calls().empty());
  EXPECT_TRUE(lib->calls().empty());
}

TEST_F(InputKeys, KeyCombinations) {
  const double t0 = clock.now();
  EXPECT_TRUE(send_game_key_combo("shift+enter"));
  EXPECT_NEAR(clock.now() - t0, 0.035, 1e-9);
  // Keys go down in order and up in reverse, so Shift covers the whole Enter stroke. Shift is sent
  // as 160, which has no scan code here, hence flags 0 and 2.
  EXPECT_EQ(records(input), (std::vector<Rec>{{160, 0, 0}, {13, 0x1C, 8}, {13, 0x1C, 10}, {160, 0, 2}}));
}

TEST_F(InputKeys, KeyCombinationEdges) {
  struct Case {
    std::string combo;
    double hold;
    bool want;
    std::vector<Rec> recs;
    // Seconds the clock must advance. Holds of 0 and -1 are both raised to 0.015, and a
    // combination that fails isn't held at all.
    double held;
  } cases[] = {
      {"", 0.035, false, {}, 0.0},
      {" + + ", 0.035, false, {}, 0.0},
      {"bogus+m", 0.035, false, {}, 0.0},
      {"m+bogus", 0.035, false, {{77, 0x32, 8}, {77, 0x32, 10}}, 0.0},
      {"ctrl++", 0.0, true, {{162, 0x1D, 8}, {162, 0x1D, 10}}, 0.015},
      {"ctrl+ctrl", -1.0, true, {{162, 0x1D, 8}, {162, 0x1D, 8}, {162, 0x1D, 10}, {162, 0x1D, 10}}, 0.015},
  };
  ScopedKeyboardFacility none{nullptr};
  for (const auto& c : cases) {
    FakeKeyboardInput in;
    in.scan_codes = input.scan_codes;
    qv::win::ScopedKeyboardInputOverride o{in};
    // Taken afresh for each case, because the clock is shared and keeps the earlier holds.
    const double t0 = clock.now();
    EXPECT_EQ(send_game_key_combo(c.combo, c.hold), c.want) << c.combo;
    EXPECT_EQ(records(in), c.recs) << c.combo;
    EXPECT_NEAR(clock.now() - t0, c.held, 1e-9) << c.combo;
  }
}

TEST_F(InputKeys, UnicodeText) {
  const double t0 = clock.now();
  EXPECT_TRUE(send_game_unicode_text("a\r\n\tb"));
  // The run "\r\n\t" becomes one space, leaving three characters, each with its own call and a
  // 0.005 pause, the last included.
  EXPECT_NEAR(clock.now() - t0, 3 * 0.005, 1e-9);
  ASSERT_EQ(input.calls().size(), 3u);
  EXPECT_EQ(records(input), (std::vector<Rec>{{0, 'a', 4}, {0, 'a', 6}, {0, ' ', 4}, {0, ' ', 6}, {0, 'b', 4}, {0, 'b', 6}}));

  FakeKeyboardInput in;
  qv::win::ScopedKeyboardInputOverride o{in};
  const double t1 = clock.now();
  EXPECT_TRUE(send_game_unicode_text("  \xF0\x9F\x98\x80  ", 0.0));  // U+1F600
  EXPECT_DOUBLE_EQ(clock.now(), t1);
  // Beyond 16 bits a character is sent as two UTF-16 units: 0x1F600 - 0x10000 = 0xF600, giving
  // 0xD800 + 0x3D and 0xDC00 + 0x200. Each unit goes down and up before the next.
  EXPECT_EQ(records(in), (std::vector<Rec>{{0, 0xD83D, 4}, {0, 0xD83D, 6}, {0, 0xDE00, 4}, {0, 0xDE00, 6}}));
}

TEST_F(InputKeys, UnicodeTextFailures) {
  for (const char* text : {"", "   ", "\r\n\t"}) EXPECT_FALSE(send_game_unicode_text(text)) << text;
  EXPECT_FALSE(send_game_unicode_text("ab\xC3"));  // invalid UTF-8: nothing is typed
  EXPECT_TRUE(input.calls().empty());
  input.send_result = 1;  // half a pair
  EXPECT_FALSE(send_game_unicode_text("abc"));
  // Typing stops at the first character that isn't fully accepted; "b" and "c" are not tried.
  EXPECT_EQ(input.calls().size(), 1u);
}

}  // namespace
}  // namespace qv::sound_core
