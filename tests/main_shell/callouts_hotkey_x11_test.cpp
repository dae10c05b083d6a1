// The callout hotkey through the real overlay host on the test display: it opens the callout
// menu and closes it again, and the player's key 1 on a reopened menu sends the first callout
// to the feed.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/unicode.h"
#include "game_tables/game_profiles.h"
#include "pipeline_fixture.h"
#include "platform/keyboard_hook.h"
#include "support/hotkey_x11_keys.h"  // Xlib after gtest
#include "support/services.h"
#include "support/window_watch_x11.h"

#include <X11/keysym.h>

namespace {

using qv::json;

// The overlay thread, the hook listener and the test each use Xlib.
const bool kXThreads = XInitThreads() != 0;

// Whether a mapped top-level window on the display carries the callout menu's title.
bool menu_viewable(const qv::test::WindowWatch& watch) {
  for (const auto& top : watch.viewable_top_levels()) {
    char* name = nullptr;
    if (!XFetchName(watch.display(), top.window, &name) || !name) continue;
    const bool found = std::string(name) == "QV Parlivo Quick Menu";
    XFree(name);
    if (found) return true;
  }
  return false;
}

class CalloutHotkeyX11 : public qv::test::PipelineFixture {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("x11");
    qv::test::settle_after_probe();
    ASSERT_TRUE(kXThreads);
    PipelineFixture::SetUp();
    set_config("target_lang", "en");
    watch_.emplace();
  }
  void TearDown() override {
    if (bridge) PipelineFixture::TearDown();
    watch_.reset();
  }
  // The real overlay host in place of the fake one.
  void adjust_options(qv::main_shell::BridgeOptions& o) override { o.ports.make_overlay_host = nullptr; }

  bool menu_shown_becomes(bool shown) {
    return qv::test::wait_until([&] { return menu_viewable(*watch_) == shown; }, 5.0);
  }

  std::optional<qv::win::ScopedKeyboardHookLibrary> use_hooks_{std::in_place,
                                                               qv::win::make_x11_keyboard_hook_library()};
  std::optional<qv::test::WindowWatch> watch_;
};

TEST_F(CalloutHotkeyX11, TheHotkeyTogglesTheMenuAndKeyOneSendsTheFirstCallout) {
  const auto* r6 = qv::game_tables::find_game_profile("Rainbow Six Siege");
  ASSERT_NE(r6, nullptr);
  ASSERT_FALSE(r6->quick_callouts.empty());
  const auto& [label, phrase] = r6->quick_callouts[0];

  b()._on_callout_hotkey();
  EXPECT_TRUE(menu_shown_becomes(true));
  b()._on_callout_hotkey();
  EXPECT_TRUE(menu_shown_becomes(false));
  EXPECT_TRUE(feed().empty()) << "closing by the hotkey sends nothing";
  EXPECT_TRUE(page_calls("__qvOpenCalloutModal").empty()) << "no page modal while the overlay runs";

  b()._on_callout_hotkey();
  ASSERT_TRUE(menu_shown_becomes(true));
  qv::test::PlayerKeyboard keys;
  keys.tap(XK_1);
  ASSERT_TRUE(qv::test::wait_until([&] { return !feed().empty(); }, 5.0));
  const json line = {
      {"prefix", "SEN"}, {"original", qv::py_strip(label)}, {"translated", phrase}, {"source_tag", "Hızlı Callout"}};
  EXPECT_EQ(feed(), std::vector<json>{line});
  EXPECT_TRUE(menu_shown_becomes(false));
}

}  // namespace
