// The game's text chat read from the screen: the player marks the chat box with the page's
// region button and a drag on the full-screen picker; the screen-read key sends the visible
// line once as a teammate's text; with automatic reading on, a line drawn later arrives once
// and the old one is not sent again; the key over an empty region shows the page's notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "e2e/e2e_client.h"
#include "e2e/flow_checks.h"
#include "platform/ocr.h"
#include "sound_core/region_picker_x11.h"
#include "support/chat_window.h"
#include "support/fake_bridge_ports.h"
#include "support/services.h"

namespace qv::test::e2e {
namespace {

// The chat box sits inside the game window (700,790 320x200), clear of the page and the panel.
constexpr int kBoxX = 704, kBoxY = 850, kBoxW = 312, kBoxH = 110;
const std::string kLine = "[TEAM] Ahmet: rush B şimdi";
const std::string kLaterLine = "[TEAM] Mehmet: two enemies long";

std::vector<std::string> team_texts(E2EClient& c) { return team_translation_texts(c.server()); }

size_t count_of(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

// The page's region button, then a drag over (x1,y1)-(x2,y2) on the picker; the region it stores.
json mark_region(E2EClient& c, int x1, int y1, int x2, int y2) {
  Pointer pointer;
  c.hands().open_view("overlay");
  c.hands().click("#btn-pick-region");
  if (!eventually([&] { return pointer.picker_ready(); }, 10))
    throw std::runtime_error("the region picker did not show");
  pointer.drag(x1, y1, x2, y2);
  const json want = {{"x", x1}, {"y", y1}, {"w", x2 - x1}, {"h", y2 - y1}};
  json stored;
  eventually(
      [&] {
        stored = BridgeTestPeer::config_data(c.bridge()).get()->value("capture_region", json());
        return stored.is_object() && stored.value("x", -1) == x1 && stored.value("w", -1) == x2 - x1;
      },
      10);
  EXPECT_EQ(stored.value("x", -1), want["x"]);
  EXPECT_EQ(stored.value("y", -1), want["y"]);
  EXPECT_EQ(stored.value("w", -1), want["w"]);
  EXPECT_EQ(stored.value("h", -1), want["h"]);
  EXPECT_FALSE(pointer.picker_shown()) << "the picker stayed";
  // And in the settings file, written just after.
  json in_file;
  eventually(
      [&] {
        std::ifstream in(c.data_dir() + "/client_config.json", std::ios::binary);
        const json file = json::parse(in, nullptr, false);
        in_file = file.is_object() ? file.value("capture_region", json()) : json();
        return in_file == stored;
      },
      5);
  EXPECT_EQ(in_file, stored);
  return stored;
}

std::string toasts(E2EClient& c) {
  const page_json t = c.page().eval("document.getElementById('toasts').textContent");
  return t.is_string() ? t.get<std::string>() : std::string();
}

// The player's profile language, which the recognizer is made for: Turkish (the test services
// run in the C locale, which names none).
class ProfileLanguage {
 public:
  explicit ProfileLanguage(const char* value) {
    if (const char* old = std::getenv("LANGUAGE")) old_ = old;
    ::setenv("LANGUAGE", value, 1);
  }
  ~ProfileLanguage() {
    if (old_) {
      ::setenv("LANGUAGE", old_->c_str(), 1);
    } else {
      ::unsetenv("LANGUAGE");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(ScreenChat, MarkedChatLinesAreReadOnceByKeyAndAutomatically) {
  QV_REQUIRE_E2E_SERVICES();
  const ProfileLanguage turkish("tr_TR:en");
  ASSERT_TRUE(qv::win::LoadOcrRuntime());
  FlowOptions o;
  o.limit_sec = 180;
  E2EClient client(o);
  const std::string translated = "Ahmet: şimdi B'ye koşun";
  const std::string later_translated = "Mehmet: uzunda iki düşman";
  client.server().set_translation_reply_with([&](const json& req) {
    const std::string text = req.value("text", std::string());
    return json{{"transcript", text}, {"translated_text", text == kLine ? translated : later_translated}};
  });

  client.run([&](E2EClient& c) {
    ChatWindow box(
        std::to_string(kBoxW) + "x" + std::to_string(kBoxH) + "+" + std::to_string(kBoxX) + "+" + std::to_string(kBoxY),
        {kLine});
    ASSERT_TRUE(box.wait_ready());
    c.sign_in_through_page();
    mark_region(c, kBoxX, kBoxY, kBoxX + kBoxW, kBoxY + kBoxH);

    // The screen-read key: the visible line once, as a teammate's text.
    c.focus_game();
    c.keys().tap(XK_F8);
    ASSERT_TRUE(eventually([&] { return !team_texts(c).empty(); }, 15)) << "the key sent no line";
    ASSERT_TRUE(eventually([&] { return c.overlay().shows(translated); }, 10))
        << "the overlay does not show the line; sent " << json(team_texts(c)).dump() << "; done "
        << json(c.qa_events("ai_pipeline_done")).dump() << "; feed " << json(c.feed_items()).dump();
    EXPECT_EQ(team_texts(c), std::vector<std::string>{kLine});
    const auto body = json::parse(c.server().requests_to("/api/v2/translate").back().body);
    EXPECT_EQ(body.value("target_lang", std::string()), "tr");
    auto feed = c.feed_items();
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed[0].value("who", std::string()), "TAKIM");
    EXPECT_EQ(feed[0].value("translated", std::string()), translated);
    EXPECT_EQ(occurrences(c.overlay().panel_text(), translated), 1u) << "the panel holds: " << c.overlay().panel_text();

    // Automatic reading on (the advanced switch and the run button), the game in front.
    c.hands().open_view("advanced");
    c.hands().click("#adv-screen_read");
    ASSERT_TRUE(
        eventually([&] { return BridgeTestPeer::_advanced_states(c.bridge()).get()->value("screen_read", false); }, 10))
        << "screen_read did not switch on";
    c.set_running(true);
    c.focus_game();
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));  // a turn over the unchanged box
    EXPECT_EQ(count_of(team_texts(c), kLine), 1u) << "an automatic read sent the old line again";
    box.append(kLaterLine);
    ASSERT_TRUE(box.wait_ready());
    ASSERT_TRUE(eventually([&] { return count_of(team_texts(c), kLaterLine) == 1; }, 10))
        << "the new line did not arrive within 10 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(9500));  // two more turns
    const auto texts = team_texts(c);
    EXPECT_EQ(count_of(texts, kLine), 1u) << "the old line was sent again";
    EXPECT_EQ(count_of(texts, kLaterLine), 1u) << "the new line was sent more than once";
    EXPECT_EQ(texts.size(), 2u);
    size_t automatic_scans = 0;
    for (const auto& e : c.qa_events("ocr_scan")) automatic_scans += e["data"].value("force_all", true) ? 0 : 1;
    EXPECT_GE(automatic_scans, 3u) << "the automatic reads did not run";
    feed = c.feed_items();
    ASSERT_EQ(feed.size(), 2u);
    EXPECT_EQ(feed[1].value("who", std::string()), "TAKIM");
    EXPECT_EQ(feed[1].value("translated", std::string()), later_translated);
    EXPECT_TRUE(c.overlay().wait_shows(later_translated));
    EXPECT_EQ(occurrences(c.overlay().panel_text(), later_translated), 1u);
    EXPECT_EQ(c.qa_events("translation_delivered").size(), 2u);
    c.set_running(false);

    // The key over a region without text: the page's notice, and nothing sent.
    mark_region(c, 1060, 800, 1260, 900);
    c.focus_game();
    c.keys().tap(XK_F8);
    const std::string empty_notice = "Seçili alanda sohbet satırı bulunamadı.";
    EXPECT_TRUE(eventually([&] { return toasts(c).find(empty_notice) != std::string::npos; }, 15))
        << "no notice for the empty region: " << toasts(c);
    EXPECT_EQ(team_texts(c).size(), 2u);
  });
}

}  // namespace
}  // namespace qv::test::e2e
