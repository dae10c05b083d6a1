// The overlay style rule and its change detection, against a scripted user32.
#include "hud_panes/overlay_style.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_user32.h"

namespace {

namespace hp = qv::hud_panes;
using qv::test::FakeUser32;
using qv::win::LONG;

// Stands in for the pane. It answers with a settable window id and records the Tk calls by name,
// in order, so a test can compare them with the user32 calls logged by FakeUser32. The remembered
// style and alpha live in the base class.
class FakePaneWindow : public hp::OverlayWindow {
 public:
  qv::win::HWND id = 100;
  std::vector<std::string> tk_calls;
  qv::win::HWND winfo_id() override { return id; }
  void sync_display() override {}
  void update_idletasks() override { tk_calls.push_back("update idletasks"); }
  void set_topmost_attribute() override { tk_calls.push_back("-topmost 1"); }
  // std::to_string prints six decimals, so 0.88 arrives as "0.880000" and is logged as "-alpha
  // 0.88". The expected strings below are cut the same way.
  void set_alpha_attribute(double a) override { tk_calls.push_back("-alpha " + std::to_string(a).substr(0, 4)); }
};

// The full style after an apply with default options and no click-through. The topmost and
// tool-window bits come from the apply step: the bit rule alone, given 0, returns just the layered
// and no-activate bits.
constexpr LONG kOverlay = hp::WS_EX_LAYERED | hp::WS_EX_NOACTIVATE | hp::WS_EX_TOPMOST | hp::WS_EX_TOOLWINDOW;

TEST(OverlayStyle, BitRuleSetsLayeredAndNoActivateAndFlipsOnlyPassThrough) {
  EXPECT_EQ(hp::compute_overlay_exstyle(0, false), hp::WS_EX_LAYERED | hp::WS_EX_NOACTIVATE);
  EXPECT_EQ(hp::compute_overlay_exstyle(0, true), hp::WS_EX_LAYERED | hp::WS_EX_NOACTIVATE | hp::WS_EX_TRANSPARENT);
  EXPECT_EQ(hp::compute_overlay_exstyle(hp::WS_EX_TRANSPARENT | hp::WS_EX_TOOLWINDOW, false),
            hp::WS_EX_LAYERED | hp::WS_EX_NOACTIVATE | hp::WS_EX_TOOLWINDOW);
}

// The byte is opacity times 255 with a floor of 51. Two inputs land on a tie: 0.3 gives 76.5 and
// goes down to the even 76, while 0.5 gives 127.5 and goes up to the even 128.
TEST(OverlayStyle, OpacityBecomesAClampedAlphaByteHalfToEven) {
  const std::vector<std::pair<double, int>> cases = {{0.0, 51},   {0.2, 51},   {0.3, 76},   {0.5, 128}, {0.85, 217},
                                                     {0.86, 219}, {0.88, 224}, {0.94, 240}, {1.0, 255}, {1.5, 255}};
  for (const auto& [opacity, byte] : cases) EXPECT_EQ(hp::overlay_alpha_byte(opacity), byte) << opacity;
}

struct StyleCase {
  const char* name;
  LONG current;                    // the style user32 reads back
  // Empty means no write is remembered yet, which makes even an unforced call write.
  std::optional<LONG> last_style;  // what the window remembers
  std::optional<int> last_alpha;
  bool has_parent;
  bool click_through;
  hp::OverlayStyleOptions options;
  std::vector<std::string> writes;  // user32 calls after the two reads
  // Whether the pane's Tk side is expected to be touched; in these cases that happens only when
  // force_style is left on.
  bool tk_calls;
};

TEST(OverlayStyle, WritesOnlyWhatChangedUnlessForced) {
  const std::string w = "200";
  const std::string set_style = "SetWindowLongW(" + w + ",-20,";
  const std::string alpha = "SetLayeredWindowAttributes(" + w + ",0,";
  // -1 is HWND_TOPMOST, and the rows append the flags. 19 is no size, no move and no activation;
  // 51 adds 32, frame changed, when the style was written; 115 adds another 64, show window, when
  // the call is both forced and shown.
  const std::string pos = "SetWindowPos(" + w + ",-1,0,0,0,0,";
  const std::vector<StyleCase> cases = {
      {"first call, forced, shown",
       0,
       {},
       {},
       true,
       false,
       {},
       {set_style + std::to_string(kOverlay) + ")", alpha + "224,2)", pos + "115)"},
       true},
      {"repeat unforced, nothing changed", kOverlay, kOverlay, 224, true, false, {.force_style = false}, {}, false},
      {"only the opacity changed",
       kOverlay,
       kOverlay,
       224,
       true,
       false,
       {.opacity = 0.5, .force_style = false},
       {alpha + "128,2)", pos + "19)"},
       false},
      {"only click-through changed",
       kOverlay,
       kOverlay,
       224,
       true,
       true,
       {.force_style = false},
       {set_style + std::to_string(kOverlay | hp::WS_EX_TRANSPARENT) + ")", pos + "51)"},
       false},
      {"first call, unforced, show ignored",
       0,
       {},
       {},
       true,
       false,
       {.show = true, .force_style = false},
       {set_style + std::to_string(kOverlay) + ")", alpha + "224,2)", pos + "51)"},
       false},
      {"forced, not shown",
       kOverlay,
       kOverlay,
       224,
       true,
       false,
       {.show = false},
       {set_style + std::to_string(kOverlay) + ")", alpha + "224,2)", pos + "51)"},
       true},
      {"tool_window false keeps the bit",
       kOverlay,
       kOverlay,
       224,
       true,
       false,
       {.tool_window = false, .force_style = false},
       {},
       false},
      {"out of the topmost band",
       kOverlay & ~hp::WS_EX_TOPMOST,
       kOverlay,
       224,
       true,
       false,
       {.force_style = false},
       {set_style + std::to_string(kOverlay) + ")", pos + "51)"},
       false},
      {"no parent: the id itself", kOverlay, kOverlay, 224, false, false, {.force_style = false}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUser32 fake;
    qv::win::ScopedUser32Override use(fake);
    FakePaneWindow pane;
    // GetParent's answer carries the styles, so the reads and writes go to 200. Without a parent
    // the pane's own id, 100, is used.
    const qv::win::HWND hwnd = c.has_parent ? 200 : 100;
    if (c.has_parent) fake.parents[100] = 200;
    fake.exstyles[hwnd] = c.current;
    // The remembered values are set apart from what user32 reads back, so a row can make them
    // disagree, as when the topmost bit was lost although the memory still holds it.
    pane.last_win32_exstyle() = c.last_style;
    pane.last_win32_alpha() = c.last_alpha;

    hp::apply_win32_overlay_window(pane, c.click_through, c.options);

    std::vector<std::string> expected = {"GetParent(100)", "GetWindowLongW(" + std::to_string(hwnd) + ",-20)"};
    expected.insert(expected.end(), c.writes.begin(), c.writes.end());
    // Comparing the whole log also proves the absence of extra writes: an unchanged window costs
    // exactly the two reads.
    EXPECT_EQ(fake.calls(), expected);
    EXPECT_EQ(!pane.tk_calls.empty(), c.tk_calls);
    if (c.tk_calls) {
      EXPECT_EQ(pane.tk_calls, (std::vector<std::string>{"update idletasks", "-topmost 1",
                                                         "-alpha " + std::to_string(c.options.opacity).substr(0, 4)}));
    }
  }
}

TEST(OverlayStyle, ForcedWritesAreRememberedAndUnreachableUser32DoesNothing) {
  FakeUser32 fake;
  qv::win::ScopedUser32Override use(fake);
  FakePaneWindow pane;
  // No parent is scripted, so this works on id 100. The 76 remembered below is the rounded byte of
  // 0.3, not the opacity.
  hp::apply_win32_overlay_window(pane, false, {.opacity = 0.3});
  EXPECT_EQ(pane.last_win32_exstyle(), kOverlay);
  EXPECT_EQ(pane.last_win32_alpha(), 76);

  // The first call is logged and then throws. The apply must swallow that, make no Tk call and
  // remember nothing, so a later call still counts as a first one.
  fake.throw_on_any_call = true;
  fake.clear_calls();
  FakePaneWindow fresh;
  hp::apply_win32_overlay_window(fresh, true, {});
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"GetParent(100)"}));
  EXPECT_TRUE(fresh.tk_calls.empty());
  EXPECT_FALSE(fresh.last_win32_exstyle().has_value());
  EXPECT_FALSE(fresh.last_win32_alpha().has_value());
}

}  // namespace
