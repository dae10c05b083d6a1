// The shipped program as a user starts it: qv_parlivo as a child against the fake server, its
// window signed in by clicks at the page's laid-out boxes, one push-to-talk take spoken into
// the cable with the game's push-to-talk key held around the speech, then the close button
// (set to exit) ends it cleanly. Everything is read from outside: the X display, the fake's
// request log, the sinks and the QA log.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/crypto.h"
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

// CLOCK_MONOTONIC seconds, the clock of the game window's key times.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST(ShippedProgram, SignsInByClicksSpeaksOneTakeIntoTheCableAndExitsCleanly) {
  QV_REQUIRE_E2E_SERVICES();
  FlowOptions o;
  o.config["close_button_action"] = "exit";
  o.config["mic_clarity_boost"] = false;  // the take must match the speech
  o.config["monitor_headphone"] = true;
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

  // One push-to-talk take, heard on every sink.
  client.focus_game();
  const size_t strokes_before = client.game().key_strokes().size();
  PulseMonitorRecorder cable("qv_cable.monitor"), headphones("qv_headphones.monitor"), game_out("qv_game.monitor");
  const double rec_start = monotonic_seconds();
  const double down = monotonic_seconds();
  keys.key(XK_m, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the take's stream runs before the speech
  ASSERT_TRUE(E2EClient::play_into_mic(speech));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  keys.key(XK_m, false);
  const double up = monotonic_seconds();
  ASSERT_TRUE(eventually([&] { return client.qa_events("tts_playback_end").size() == 1; }, 30)) << "nothing was spoken";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the key's release and the tail
  const auto on_cable = cable.stop(), on_headphones = headphones.stop(), on_game = game_out.stop();

  // One signed request carrying the take as mono PCM16 WAV, as long as the hold, the speech in it.
  const auto translate = server.requests_to("/api/v2/translate");
  ASSERT_EQ(translate.size(), 1u);
  EXPECT_FALSE(translate[0].header("X-Device-Proof").empty()) << "the translation was not signed";
  EXPECT_EQ(translate[0].header("X-Device-Id"), device_id);
  const auto take = read_wav(qv::base64_decode(json::parse(translate[0].body).value("audio_b64", "")));
  ASSERT_TRUE(take) << "the take is no WAV";
  EXPECT_EQ(take->channels, 1);
  EXPECT_EQ(take->subformat, SF_FORMAT_PCM_16);
  EXPECT_NEAR(take->seconds(), up - down, 0.3);
  std::ifstream speech_in(speech, std::ios::binary);
  const auto source = read_wav(std::string((std::istreambuf_iterator<char>(speech_in)), std::istreambuf_iterator<char>()));
  ASSERT_TRUE(source);
  EXPECT_GE(peak_correlation(take->samples, take->rate, source->samples, source->rate, take->seconds()), 0.8);
  const auto tts = server.requests_to("/api/v2/tts");
  ASSERT_EQ(tts.size(), 1u);
  EXPECT_EQ(json::parse(tts[0].body).value("text", ""), translation);

  // The own line's tone on the cable and the headphones, never on the game's output, with the
  // game's push-to-talk key pressed before it and released after it.
  const auto tone = tone_span(on_cable, cable.sample_rate(), kOwnToneHz, kTeammateToneHz);
  ASSERT_TRUE(tone) << "no tone on qv_cable";
  EXPECT_TRUE(tone_span(on_headphones, headphones.sample_rate(), kOwnToneHz, kTeammateToneHz)) << "no headphone copy";
  EXPECT_FALSE(tone_span(on_game, game_out.sample_rate(), kOwnToneHz, kTeammateToneHz)) << "speech on qv_game";
  std::vector<std::string> strokes;
  std::vector<double> times;
  const auto all_strokes = client.game().key_strokes();
  const auto all_times = client.game().key_stroke_times();
  for (size_t i = strokes_before; i < all_strokes.size() && i < all_times.size(); ++i) {
    if (all_strokes[i] == "down m" || all_strokes[i] == "up m") continue;  // the player's own held key
    strokes.push_back(all_strokes[i]);
    times.push_back(all_times[i]);
  }
  ASSERT_EQ(strokes, (std::vector<std::string>{"down v", "up v"}));
  EXPECT_LT(times[0], rec_start + tone->first);
  EXPECT_GT(times[1], rec_start + tone->second);

  const auto delivered = client.qa_events("translation_delivered");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["data"].value("translated", std::string()), translation);

  // The close button, set to exit, ends the program.
  page->focus();
  click_box(*page, "translate", "btn-close");
  EXPECT_EQ(wait_exit(pid, 5), 0) << "qv_parlivo did not exit cleanly within 5 s";
  for (pid_t h : helpers) EXPECT_TRUE(eventually([&] { return gone_or_zombie(h); }, 5)) << "web helper " << h << " left";
  auto guard = qv::main_shell::_acquire_single_instance_mutex();
  EXPECT_TRUE(guard.has_value()) << "the single-instance guard is still held";
  qv::main_shell::_release_single_instance_mutex(guard);
  client.check_no_secret_in_files();

  // The start printed no audio library's device probing (ALSA, JACK) among the client's lines.
  std::ifstream err_in(err);
  for (std::string line; std::getline(err_in, line);) {
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower.find("alsa"), std::string::npos) << line;
    EXPECT_EQ(lower.find("jack"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace qv::test::e2e
