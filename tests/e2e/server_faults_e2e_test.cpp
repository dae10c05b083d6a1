// What the player sees when the product's server fails: a spent quota shows the quota notice,
// failing speech on three quick lines gives one warning toast, a session the server ended (and
// a refused refresh) signs the page out, and a stopped server shows the client offline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "e2e/e2e_client.h"
#include "support/services.h"

namespace qv::test::e2e {
namespace {

const char* const kSessionEnded = "Oturumunuz sonlandırıldı. Lütfen yeniden giriş yapın.";
const char* const kTtsWarning = "TTS uyarısı: ";

// Every toast the page shows from now on, kept by the page itself (toasts leave after seconds).
void watch_toasts(PageHarness& page) {
  page.eval(
      "(() => { window.__e2eToasts = []; new MutationObserver(ms => ms.forEach(m => m.addedNodes.forEach("
      "n => window.__e2eToasts.push(n.textContent)))).observe(document.getElementById('toasts'), "
      "{childList: true}); return true; })()");
}

std::vector<std::string> toasts(PageHarness& page) {
  std::vector<std::string> out;
  for (const auto& t : page.eval("window.__e2eToasts")) out.push_back(t.get<std::string>());
  return out;
}

size_t toasts_starting(PageHarness& page, const std::string& head) {
  const auto all = toasts(page);
  return static_cast<size_t>(
      std::count_if(all.begin(), all.end(), [&](const std::string& t) { return t.rfind(head, 0) == 0; }));
}

bool shown(PageHarness& page, const std::string& id) {
  return page.eval("(() => { const e = document.getElementById('" + id + "'); return !!e && e.offsetParent !== null; })()") ==
         true;
}

// A line in the page's typed-line box sent with its button. `typed`: through the keyboard;
// else set by script, so several lines leave within a moment.
void send_line(E2EClient& c, const std::string& line, bool typed) {
  // The button stays disabled while the previous line is on its way, and that line's answer
  // empties the field: a line put in before then would be lost.
  c.hands().wait_shown("#btn-typed", 15);
  const size_t before = c.page().calls_of("translate_text").size();
  bool filled = false;
  if (typed) {
    try {
      c.hands().type("#typed-line", line);
      filled = true;
    } catch (const std::exception&) {
      // Strokes before the page's focus settles can be lost on a fresh display.
    }
  }
  if (!filled) {
    c.page().eval("(() => { const e = document.getElementById('typed-line'); e.value = " + page_json(line).dump() +
                  "; return true; })()");
  }
  c.hands().click("#btn-typed");
  if (!c.page().wait_calls("translate_text", before + 1, 10)) throw std::runtime_error("the line was not sent");
}

TEST(ServerFaults, QuotaSpeechFailuresEndedSessionAndStoppedServerReachThePlayer) {
  QV_REQUIRE_E2E_SERVICES();
  FlowOptions o;
  E2EClient client(o);
  FakeProductServer& server = client.server();

  client.run([&](E2EClient& c) {
    c.sign_in_through_page();
    watch_toasts(c.page());
    c.hands().open_view("translate");
    ASSERT_TRUE(eventually([&] { return c.page().eval("document.getElementById('online-dot').className") == "ok"; }, 5))
        << "the client does not show itself online";

    // Quota spent: the translation answers 429, the notice with its upgrade link shows.
    server.fail("/api/v2/translate", {.status = 429, .body = R"({"detail": "Kullanım kotanız doldu."})", .times = 1});
    ASSERT_FALSE(shown(c.page(), "quota-banner"));
    send_line(c, "Sağ taraftaki kapıyı tutuyorum", true);
    EXPECT_TRUE(eventually([&] { return shown(c.page(), "quota-banner"); }, 5)) << "no quota notice";
    EXPECT_TRUE(c.feed_items().empty());

    // Speech fails on three lines within moments: each line is delivered, one warning shows.
    const std::vector<std::string> lines = {"Orta koridoru ben tutarım", "Sol tarafa iki kişi gitti",
                                            "Bombayı kurduk geri çekilin"};
    const std::vector<std::string> translations = {"I will hold mid corridor", "Two went to the left side",
                                                   "We planted the bomb, fall back"};
    for (const auto& t : translations) server.queue_translation_reply({{"translated_text", t}});
    server.fail("/api/v2/tts", {.status = 500, .body = R"({"detail": "Ses sentezi başarısız."})"});
    for (const auto& line : lines) send_line(c, line, false);  // set by script: all three leave within a second
    ASSERT_TRUE(eventually([&] { return server.requests_to("/api/v2/tts").size() >= lines.size(); }, 15))
        << "not every line asked for speech";
    ASSERT_TRUE(eventually([&] { return toasts_starting(c.page(), kTtsWarning) > 0; }, 5)) << "no speech warning";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the later failures have arrived by now
    EXPECT_EQ(toasts_starting(c.page(), kTtsWarning), 1u);
    const auto feed = c.feed_items();
    ASSERT_EQ(feed.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(feed[i]["translated"], translations[i]);
    server.clear_faults();

    // The server ends the session and refuses the refresh: signed out with the notice.
    server.fail("/api/v2/translate", {.status = 401, .body = R"({"detail": "Oturum geçersiz."})", .times = 1});
    server.fail("/api/v2/auth/refresh", {.status = 401, .body = R"({"detail": "Oturum yenilenemedi."})"});
    send_line(c, "Bir sonraki turda hızlı girelim", false);
    EXPECT_TRUE(eventually([&] { return toasts_starting(c.page(), kSessionEnded) == 1; }, 10))
        << "no session-ended notice";
    EXPECT_FALSE(server.requests_to("/api/v2/auth/refresh").empty()) << "no refresh was tried";
    EXPECT_TRUE(eventually([&] { return c.page().eval("document.getElementById('acc-in').classList.contains('hidden')") == true; }, 5));
    c.hands().open_view("account");
    EXPECT_TRUE(shown(c.page(), "acc-out")) << "the sign-in form is not shown";
    EXPECT_TRUE(shown(c.page(), "btn-login"));
    EXPECT_EQ(c.page().eval("document.getElementById('nav-user').textContent"), "Giriş yapılmadı");
    EXPECT_EQ(c.feed_items().size(), lines.size());

    // The server goes away: the next upkeep shows the client offline.
    server.http().stop();
    EXPECT_TRUE(eventually([&] { return c.page().eval("document.getElementById('online-dot').className") == "err"; }, 45))
        << "the client does not show itself offline";
    EXPECT_EQ(c.page().eval("document.getElementById('online-dot').textContent"), "○ Çevrimdışı");
  });
}

}  // namespace
}  // namespace qv::test::e2e
