// The panel under a window manager: the upkeep remembers the focused game, and clearing the
// messages hands the foreground back to it.
#include "hud_panes/live_chat_overlay.h"

#include <gtest/gtest.h>

#include "pane_fixture.h"
#include "support/fake_x11_client.h"
#include "support/managed_display.h"
#include "support/services.h"
#include "support/tk_thread.h"

#include <memory>

#include "platform/x11_display.h"

namespace {

namespace hp = qv::hud_panes;
using qv::json;
using qv::test::eventually;
using qv::win::TkInterp;

TEST(PanelUnderAManager, ClearingTheMessagesRefocusesTheRememberedGame) {
  QV_REQUIRE_SERVICE("x11wm");
  // A managed display of its own: other programs move the focus on the shared one.
  qv::test::ManagedDisplay server;
  const std::string display = server.name();
  qv::win::x11::ScopedDisplayName use_display(display);
  qv::test::Observer obs(display);
  ASSERT_NE(obs.d, nullptr);

  qv::test::FakeX11ClientOptions game_options;
  game_options.display = display;
  game_options.title = "QV focus game";
  qv::test::FakeX11Client game(game_options);
  ASSERT_TRUE(eventually([&] { return qv::win::GetForegroundWindow() == game.window(); }));

  qv::test::TkThread tk(display);
  std::unique_ptr<hp::LiveChatOverlay> panel;
  const qv::win::HWND remembered = tk.sync([&](TkInterp& in) {
    panel = std::make_unique<hp::LiveChatOverlay>(hp::dark_root(in), std::make_shared<const json>(json::object()));
    in.call({"update"});
    panel->_enforce_win32_topmost(false);
    return panel->last_external_hwnd();
  });
  EXPECT_EQ(remembered, game.window());

  // Another window takes the focus and the messages are cleared with the panel's thread held:
  // its periodic upkeep would otherwise remember the other window in between.
  qv::test::FakeX11ClientOptions other_options = game_options;
  other_options.title = "QV other window";
  std::unique_ptr<qv::test::FakeX11Client> other;
  const bool other_focused = tk.sync([&](TkInterp&) {
    other = std::make_unique<qv::test::FakeX11Client>(other_options);
    if (!eventually([&] { return qv::win::GetForegroundWindow() == other->window(); })) return false;
    panel->clear_messages();
    return true;
  });
  ASSERT_TRUE(other_focused);
  EXPECT_TRUE(eventually([&] { return qv::win::GetForegroundWindow() == game.window(); }));
  tk.sync([&](TkInterp&) {
    panel.reset();
    return 0;
  });
}

}  // namespace
