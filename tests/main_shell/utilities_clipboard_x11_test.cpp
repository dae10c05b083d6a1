// The page's copy button on the test display: what another client reads back, a null text, and
// no display at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "main_shell/bridge.h"
#include "support/fake_bridge_ports.h"
#include "support/fake_x11_client.h"
#include "support/services.h"

namespace ms = qv::main_shell;
using qv::json;

namespace {

// The page's own way in: the bridge's page table with JSON arguments.
json page_call(ms::DesktopWebViewBridge& b, const std::string& name, const json& args) {
  for (const auto& [method, handler] : b.js_api()) {
    if (method == name) return handler(args);
  }
  throw std::logic_error("no page method " + name);
}

TEST(CopyButtonX11, AnotherClientReadsTheTextByteForByteAndNullCopiesNothing) {
  QV_REQUIRE_SERVICE("x11");
  qv::test::BridgeTestHome home;
  auto b = home.make();
  const std::string text = "\xC3\x87" "eviri \xC4\x9F\xC3\xBC\xC5\x9F \xF0\x9F\x98\x80";
  EXPECT_EQ(b->copy_text(text), json({{"ok", true}}));
  EXPECT_EQ(qv::test::read_clipboard(), text);
  EXPECT_EQ(page_call(*b, "copy_text", json::array({nullptr})), json({{"ok", true}}));
  EXPECT_EQ(qv::test::read_clipboard(), "");
  EXPECT_EQ(page_call(*b, "copy_text", json::array({12.5})), json({{"ok", true}}));
  EXPECT_EQ(qv::test::read_clipboard(), "12.5");
  b->shutdown();
}

TEST(CopyButtonX11DeathTest, WithoutADisplayTheAnswerIsOnlyNotOk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        qv::test::BridgeTestHome home;
        auto b = home.make();
        const json reply = b->copy_text("x");
        b->shutdown();
        std::_Exit(reply == json({{"ok", false}}) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
