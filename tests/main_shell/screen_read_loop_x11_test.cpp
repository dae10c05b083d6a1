// A forced read of a chat box drawn on the test display, through the real reader: its line goes
// to the server, and the next forced read, with nothing new on screen, sends it again.
#include <gtest/gtest.h>

#include "platform/ocr.h"
#include "support/chat_window.h"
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

}  // namespace
