// The shipped program as a user starts it: qv_parlivo as a child against the fake server, its
// window signed in by clicks at the page's laid-out boxes, one push-to-talk take spoken into
// the cable with the game's push-to-talk key held around the speech, then the close button
// (set to exit) ends it cleanly. Everything is read from outside: the X display, the fake's
// request log, the sinks and the QA log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "e2e/e2e_client.h"
#include "main_shell/single_instance.h"
#include "sound_core/input_send.h"
#include "support/client_program.h"
#include "support/page_pointer_x11.h"
#include "support/pulse_players.h"
#include "support/pulse_recorder.h"
#include "support/services.h"
#include "support/tone.h"

namespace qv::test::e2e {
namespace {

const char* const kTitle = "QV Parlivo";

// The centre of an element's box in the committed page layout (window at its opening size).
std::pair<int, int> layout_centre(const std::string& view, const std::string& id) {
  std::ifstream in(std::string(QV_UI_LAYOUTS) + "/page_layout.json");
  const json layouts = json::parse(in);
  const json& box = layouts.at("1140x760").at(view).at(id);
  return {box[0].get<int>() + box[2].get<int>() / 2, box[1].get<int>() + box[3].get<int>() / 2};
}

void click_box(PagePointer& page, const std::string& view, const std::string& id) {
  const auto [x, y] = layout_centre(view, id);
  page.click(x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

// Clicks a field, selects what it holds and types over it.
void type_into(PagePointer& page, PlayerKeyboard& keys, const std::string& id, const std::string& text) {
  click_box(page, "account", id);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  keys.key(XK_Control_L, true);
  keys.tap(XK_a);
  keys.key(XK_Control_L, false);
  // The text goes in through remapped spare keycodes: unhurried, so the page has read each
  // stroke before its keycode is mapped again.
  qv::sound_core::send_game_unicode_text(text, 0.03);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Sign-in by the boxes of the layout file. Strokes typed before the page's focus settles can
// be lost on a fresh display, so a sign-in that did not reach the server whole is typed again.
bool sign_in_by_layout(E2EClient& c, PagePointer& page, PlayerKeyboard& keys) {
  page.focus();
  click_box(page, "account", "nav-account");
  for (int attempt = 0; attempt < 3; ++attempt) {
    const size_t before = c.server().requests_to("/api/v2/auth/login").size();
    type_into(page, keys, "li-email", c.options().email);
    type_into(page, keys, "li-pass", c.options().password);
    click_box(page, "account", "btn-login");
    if (!eventually([&] { return c.server().requests_to("/api/v2/auth/login").size() > before; }, 5)) continue;
    const auto body = json::parse(c.server().requests_to("/api/v2/auth/login").back().body, nullptr, false);
    if (body.value("email", std::string()) == c.options().email &&
        body.value("password", std::string()) == c.options().password) {
      return true;
    }
  }
  return false;
}

bool has_stroke(const std::vector<std::string>& strokes, const std::string& s) {
  return std::find(strokes.begin(), strokes.end(), s) != strokes.end();
}

// The strokes the game got, without the player's own held "M" (it reaches the game and repeats).
std::vector<std::string> game_strokes_but_m(FakeX11Client& game) {
  std::vector<std::string> out;
  for (const auto& s : game.key_strokes()) {
    if (s != "down m" && s != "up m") out.push_back(s);
  }
  return out;
}

TEST(ShippedProgram, SignsInByClicksSpeaksOneTakeIntoTheCableAndExitsCleanly) {
  for (const char* s : {"x11", "audio", "keyring", "web"}) QV_REQUIRE_SERVICE(s);
  FlowOptions o;
  o.config["close_button_action"] = "exit";
  o.config["advanced_states"] = {{"auto_ptt", true}, {"auto_chat", false}, {"screen_read", false}, {"voice_troll", false}};
  E2EClient client(o);
  FakeProductServer& server = client.server();
  server.require_device_proof(true);
  const std::string translation = "cover me, I am going long";
  server.queue_translation_reply({{"transcript", "beni koruyun uzuna gidiyorum"}, {"translated_text", translation}});
  const std::string speech = client.speech_wav("tr", "Beni koruyun, uzuna gidiyorum.");

  std::vector<std::unique_ptr<SinkPrimer>> primers;
  for (const char* sink : {"qv_game", "qv_cable", "qv_headphones", "qv_mic_feed"}) {
    primers.push_back(std::make_unique<SinkPrimer>(sink));
    ASSERT_TRUE(primers.back()->wait_flowing()) << sink << " does not render";
  }

  const std::string err = client.home() + "/qv_parlivo.stderr";
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  const pid_t pid = spawn_client_program(display, err, {"QV_SERVER_URL=" + server.base_url()});
  ASSERT_GT(pid, 0) << "qv_parlivo did not start";
  ChildGuard keep{pid};

  // The window search walks a tree whose windows come and go while the program starts.
  struct IgnoreXErrors {
    XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ~IgnoreXErrors() { XSetErrorHandler(old); }
  } ignore_x_errors;
  std::unique_ptr<PagePointer> page;
  ASSERT_TRUE(eventually(
      [&] {
        try {
          page = std::make_unique<PagePointer>(kTitle);
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      60))
      << "no \"QV Parlivo\" window mapped";
  ASSERT_TRUE(eventually([&] { return !client.qa_events("app_env_diag").empty(); }, 30)) << "no start-up in the QA log";
  std::vector<pid_t> helpers;
  ASSERT_TRUE(eventually([&] { return !(helpers = web_children(pid)).empty(); }, 20)) << "no web helper process";

  PlayerKeyboard keys;
  ASSERT_TRUE(sign_in_by_layout(client, *page, keys)) << "the sign-in did not reach the server";
  // Signed in once the device is enrolled: the voice route signs its requests with it.
  std::string device_id;
  ASSERT_TRUE(eventually(
      [&] {
        const auto enrol = server.requests_to("/api/v2/devices/enroll");
        if (enrol.empty()) return false;
        device_id = json::parse(enrol.back().body, nullptr, false).value("device_id", std::string());
        return server.device(device_id).has_value();
      },
      15))
      << "the signed-in client enrolled no device";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // One push-to-talk take.
  client.focus_game();
  auto before_key = std::make_unique<PulseMonitorRecorder>("qv_cable.monitor");
  keys.key(XK_m, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the take's stream runs before the speech
  ASSERT_TRUE(E2EClient::play_into_mic(speech));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  keys.key(XK_m, false);

  // The cable heard across the game's push-to-talk key: before its press, while held, after its release.
  std::unique_ptr<PulseMonitorRecorder> held, after_key;
  ASSERT_TRUE(eventually([&] { return has_stroke(game_strokes_but_m(client.game()), "down v"); }, 20))
      << "the game's push-to-talk key was not pressed";
  const auto before = before_key->stop();
  held = std::make_unique<PulseMonitorRecorder>("qv_cable.monitor");
  ASSERT_TRUE(eventually([&] { return has_stroke(game_strokes_but_m(client.game()), "up v"); }, 20))
      << "the game's push-to-talk key was not released";
  const auto during = held->stop();
  after_key = std::make_unique<PulseMonitorRecorder>("qv_cable.monitor");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const auto after = after_key->stop();

  const auto translate = server.requests_to("/api/v2/translate");
  ASSERT_EQ(translate.size(), 1u);
  EXPECT_FALSE(translate[0].header("X-Device-Proof").empty()) << "the translation was not signed";
  EXPECT_EQ(translate[0].header("X-Device-Id"), device_id);
  EXPECT_EQ(server.requests_to("/api/v2/tts").size(), 1u);
  EXPECT_GT(tone_margin_db(during, held->sample_rate(), kOwnToneHz, kTeammateToneHz), 20.0)
      << "no speech on the cable while the key was held";
  EXPECT_LT(rms(before), 0.3 * rms(during)) << "the cable spoke before the key was pressed";
  EXPECT_LT(rms(after), 0.3 * rms(during)) << "the cable spoke after the key was released";
  EXPECT_EQ(game_strokes_but_m(client.game()), (std::vector<std::string>{"down v", "up v"}));

  ASSERT_TRUE(eventually([&] { return !client.qa_events("tts_playback_end").empty(); }, 10));
  const auto delivered = client.qa_events("translation_delivered");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["data"].value("translated", std::string()), translation);
  EXPECT_EQ(client.qa_events("tts_playback_start").size(), 1u);

  // The close button, set to exit, ends the program.
  page->focus();
  click_box(*page, "translate", "btn-close");
  EXPECT_EQ(wait_exit(pid, 5), 0) << "qv_parlivo did not exit cleanly within 5 s";
  for (pid_t h : helpers) EXPECT_TRUE(eventually([&] { return gone_or_zombie(h); }, 5)) << "web helper " << h << " left";
  auto guard = qv::main_shell::_acquire_single_instance_mutex();
  EXPECT_TRUE(guard.has_value()) << "the single-instance guard is still held";
  qv::main_shell::_release_single_instance_mutex(guard);
  client.check_no_secret_in_files();
}

}  // namespace
}  // namespace qv::test::e2e
