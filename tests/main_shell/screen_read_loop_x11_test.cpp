// Screen reading on the test display: forced reads of a chat box drawn there, through the real
// reader (its line goes to the server, and the next forced read, with nothing new on screen,
// sends it again); and the client's own window in front, which stops automatic reads only.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/ocr.h"
#include "support/chat_window.h"
#include "support/fake_x11_client.h"
#include "support/services.h"
#include "trigger_fixture.h"

namespace {

using qv::json;

class ScreenReadX11 : public qv::test::TriggerFixture {
 protected:
  void adjust_options(qv::main_shell::BridgeOptions& options) override {
    options.ports.make_screen_ocr = {};  // the real reader
  }
  void SetUp() override {
    QV_REQUIRE_SERVICE("x11");
    TriggerFixture::SetUp();
  }
};

TEST_F(ScreenReadX11, ForcedReadsSendTheVisibleLineEachTime) {
  ASSERT_TRUE(qv::win::LoadOcrRuntime());
  qv::test::ChatWindow box("420x60+200+300", {"[TEAM] Ahmet: rush B"});
  ASSERT_TRUE(box.wait_ready());
  set_config("capture_region", {{"x", 200}, {"y", 300}, {"w", 420}, {"h", 60}});
  for (size_t n = 1; n <= 2; ++n) {
    EXPECT_EQ(b().trigger_screen_read_now(), json({{"ok", true}, {"queued", true}}));
    drain_queue();
    ASSERT_EQ(translations(), n);
    EXPECT_EQ(last_translate_body().at("text"), "[TEAM] Ahmet: rush B");
  }
  EXPECT_EQ(qa("ocr_scan").back().at("lines"), json::array({"[TEAM] Ahmet: rush B"}));
}

class OwnWindowX11 : public qv::test::TriggerFixture {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("x11");
    TriggerFixture::SetUp();
  }
};

TEST_F(OwnWindowX11, OwnWindowInFrontStopsAutomaticReadsOnly) {
  qv::test::FakeX11ClientOptions o;
  o.title = "QV Parlivo";
  o.net_wm_pid = getpid();
  qv::test::FakeX11Client own(o);
  ASSERT_TRUE(qv::test::wait_until_focused(own));
  ASSERT_TRUE(B::_is_own_process_foreground());
  set_config("capture_region", {{"x", 10}, {"y", 20}, {"w", 300}, {"h", 120}});
  screen->script({{"[TEAM] a: rush B"}});
  EXPECT_EQ(b()._execute_screen_read(false), std::vector<std::string>{});
  EXPECT_TRUE(screen->scans().empty());
  EXPECT_TRUE(qa("ocr_scan").empty());
  b()._execute_screen_read(true);
  EXPECT_EQ(screen->scans().size(), 1u);
}

}  // namespace
