// Sign-in: the password sign-in with its store and failures, and the browser flow through an
// https fake (the browser opener takes https only): the probe, the polls and their deadline.
#include <gtest/gtest.h>

#include <utility>

#include "account_fixture.h"
#include "common/clock.h"
#include "common/crypto.h"
#include "common/http.h"
#include "platform/browser.h"
#include "platform/dpapi.h"
#include "support/fake_dpapi.h"

namespace ms = qv::main_shell;
using qv::json;
using namespace qv::test;

namespace {

// Used both in the bridge's base address and in the routing below; the two must agree or requests
// miss the fake.
const char* const kHost = "qv.test";

class RecordingBrowser : public qv::win::Browser {
 public:
  void open(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the hook runs, so the address is kept even when the hook throws.
    urls_.push_back(url);
    if (on_open) on_open(url);
  }
  std::vector<std::string> urls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return urls_;
  }
  // Runs inside open() with the mutex held. A hook that called urls() would lock the same mutex
  // again and hang.
  std::function<void(const std::string&)> on_open;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

// Plain text search for the first "key=", without decoding. "?flow_id=abc&x=1" gives "abc"; with
// no "&" after it the value runs to the end of the address, and a missing key gives "".
std::string query_value(const std::string& url, const std::string& key) {
  const size_t at = url.find(key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 1;
  return url.substr(start, url.find('&', start) - start);
}

// A bridge on "https://qv.test", routed to the https fake.
struct BrowserFlow {
  BrowserFlow() : a(FakeHttpServer::Scheme::https, std::string("https://") + kHost) {}
  AccountBridge a;
  // Declared after the bridge, because it reads the fake's port and certificate file while being
  // constructed. Destruction runs backwards, so the routing is gone before the server is.
  qv::http::ScopedTestRouting route{kHost, 443, a.server.http().port(),
                                    a.server.http().certificates()->ca_file()};
  RecordingBrowser browser;
  // Holds on to the browser declared above it, so the order of these two members matters as well.
  qv::win::ScopedBrowserOverride use_browser{browser};
};

class ThrowingTransport : public qv::http::Transport {
 public:
  // Fails each request with a timeout, which stands for a server that is reachable but does not
  // answer.
  qv::http::Response send(const qv::http::Request&) override {
    throw qv::http::HttpTransportError(qv::http::TransportErrorKind::timeout, "timed out");
  }
};

TEST(AccountSignIn, ChallengeIsTheS256OfTheVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(qv::base64url_encode(qv::sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(AccountSignIn, PasswordSignInRemembersOrForgetsAndRefusalsKeepTheirText) {
  AccountBridge a;
  ms::DesktopWebViewBridge& b = *a.bridge;
  a.server.add_user("oyuncu@example.com", "gizli");
  EXPECT_EQ(b.login("oyuncu@example.com", "yanlış"), json({{"ok", false}, {"error", "E-posta veya parola hatalı."}}));
  EXPECT_EQ(P::session_token(b).load(), "");

  EXPECT_EQ(b.login("oyuncu@example.com", "gizli"), json({{"ok", true}}));  // remembered by default
  EXPECT_TRUE(P::remember_me(b).load());
  EXPECT_EQ(a.stored_session(),
            json({{"refresh_token", P::refresh_token(b).load()}, {"email", "oyuncu@example.com"}}));
  EXPECT_EQ(a.last_snapshot()["authed"], true);
  EXPECT_EQ(a.last_snapshot()["email"], "oyuncu@example.com");

  // Signing in without remember also removes the session that the earlier sign-in had stored.
  EXPECT_EQ(b.login("oyuncu@example.com", "gizli", false), json({{"ok", true}}));
  EXPECT_EQ(a.stored_session(), json::object());
}

TEST(AccountSignIn, AFailingStorePutsThePreviousSessionBack) {
  AccountBridge a;
  ms::DesktopWebViewBridge& b = *a.bridge;
  a.server.add_user("oyuncu@example.com", "gizli");
  P::session_token(b).store("st_before");
  P::refresh_token(b).store("rt_before");
  // Set to false because login remembers by default: the sign-in switches it on, and only a proper
  // restore switches it back.
  P::remember_me(b) = false;
  // The server accepts the password and then protecting the token for the store fails. The sign-in
  // must be undone as a whole, or memory would hold a session that the answer calls failed.
  FailingDpapi failing(5);
  qv::win::ScopedDpapiOverride use_failing(failing);
  EXPECT_EQ(b.login("oyuncu@example.com", "gizli"), json({{"ok", false}, {"error", "Sunucuya bağlanılamadı."}}));
  EXPECT_EQ(P::session_token(b).load(), "st_before");
  EXPECT_EQ(P::refresh_token(b).load(), "rt_before");
  EXPECT_FALSE(P::remember_me(b).load());
}

TEST(AccountSignIn, APostSignInFailureStillShowsTheSignedInState) {
  AccountBridge a;
  a.server.add_user("oyuncu@example.com", "gizli");
  // The tokens are already in place when the first sync loses its connection. The answer reports
  // the failure, but the session stands and the page must show it.
  a.server.fail("/api/v2/session/context", dropped());
  EXPECT_EQ(a.bridge->login("oyuncu@example.com", "gizli", false),
            json({{"ok", false}, {"error", "Sunucuya bağlanılamadı."}}));
  EXPECT_EQ(a.last_snapshot()["authed"], true);
}

TEST(AccountSignIn, ProbeAnswersDecideWhetherTheBrowserOpens) {
  struct Row {
    Fault fault;
    json reply;
  };
  // The redirect counts as a working sign-in page and opens the browser. A 404 hands on its
  // detail, and a 503 with an empty body falls back on a fixed text.
  const std::vector<Row> rows = {
      {answer(302, ""), json({{"ok", true}})},
      {answer(404, R"({"detail": "Bu yol yok."})"), json({{"ok", false}, {"error", "Bu yol yok."}})},
      {answer(503, "", 1), json({{"ok", false}, {"error", "Google girişi şu an aktif değil."}})},
  };
  // Sleeps take no time, so a started flow's poll thread is over before the next row routes
  // the same host to another fake.
  qv::FakeClock clock;
  qv::ScopedClockOverride use_clock(clock);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply.dump());
    BrowserFlow f;
    f.a.server.fail("/api/v2/auth/google/start", row.fault);
    EXPECT_EQ(f.a.bridge->start_google_login(), row.reply);
    // A refused probe must not open anything; a good one opens the address exactly once.
    EXPECT_EQ(f.browser.urls().size(), row.reply["ok"] == true ? 1u : 0u);
    EXPECT_TRUE(wait_until([] { return !daemon_running("qv-google-login"); }, 20.0));
  }
  BrowserFlow f;
  ThrowingTransport timeouts;
  // From here on even the probe gets no answer, so the flow ends before a browser is involved.
  qv::http::ScopedTransportOverride use_timeouts(timeouts);
  EXPECT_EQ(f.a.bridge->start_google_login(), json({{"ok", false}, {"error", "Sunucuya bağlanılamadı."}}));
  EXPECT_TRUE(f.browser.urls().empty());
}

TEST(AccountSignIn, BrowserFlowEndToEnd) {
  BrowserFlow f;
  f.a.server.add_user("google@example.com", "-");
  // Completes the flow while the address is still being opened, which is before the first poll.
  // That is why a single poll is enough below.
  f.browser.on_open = [&](const std::string& url) {
    f.a.server.complete_google_flow(query_value(url, "flow_id"), "google@example.com");
  };
  EXPECT_EQ(f.a.bridge->start_google_login(), json({{"ok", true}}));
  ASSERT_EQ(f.browser.urls().size(), 1u);
  const std::string url = f.browser.urls()[0];
  EXPECT_EQ(url.rfind(std::string("https://") + kHost + "/api/v2/auth/google/start?flow_id=", 0), 0u);
  EXPECT_EQ(query_value(url, "flow_id").size(), 32u);
  // The address is visible in the browser, so it must not carry the verifier.
  EXPECT_EQ(url.find("verifier"), std::string::npos);

  // The sign-in finishes on the poll thread. No snapshot may exist yet, hence the is_object test
  // before the key is read.
  ASSERT_TRUE(wait_until([&] { return f.a.last_snapshot().is_object() && f.a.last_snapshot()["authed"] == true; }, 10.0));
  EXPECT_EQ(f.a.stored_session()["email"], "google@example.com");
  const auto polls = f.a.server.requests_to("/api/v2/auth/google/poll");
  ASSERT_EQ(polls.size(), 1u);
  // The poll is not to send the challenge again; that belongs to the start address.
  EXPECT_EQ(polls[0].body.find("challenge"), std::string::npos);
  // The poll thread has to be over before the browser and the routing on this stack go away.
  EXPECT_TRUE(wait_until([] { return !daemon_running("qv-google-login"); }));
}

TEST(AccountSignIn, WithoutABrowserTheAddressIsAnsweredAndTheFlowStillWaits) {
  BrowserFlow f;
  f.a.server.add_user("google@example.com", "-");
  // the user opens the address by hand in a browser the opener did not find
  f.browser.on_open = [&](const std::string& url) {
    f.a.server.complete_google_flow(query_value(url, "flow_id"), "google@example.com");
    // Thrown after the flow was completed, so the opener reports a failure while the sign-in can
    // still succeed.
    throw qv::win::BrowserOpenError("no browser");
  };
  const json reply = f.a.bridge->start_google_login();
  ASSERT_EQ(f.browser.urls().size(), 1u);
  // The answer is a failure with the address attached for the page to show, and the polling goes
  // on regardless.
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["url"], f.browser.urls()[0]);
  ASSERT_TRUE(wait_until([&] { return f.a.last_snapshot().is_object() && f.a.last_snapshot()["authed"] == true; }, 10.0));
  EXPECT_TRUE(wait_until([] { return !daemon_running("qv-google-login"); }));
}

TEST(AccountSignIn, AnUnfinishedFlowEndsSilentlyAfterTwoMinutes) {
  BrowserFlow f;
  qv::FakeClock clock;
  qv::ScopedClockOverride use_clock(clock);
  const double start = clock.now();
  EXPECT_EQ(f.a.bridge->start_google_login(false), json({{"ok", true}}));
  ASSERT_TRUE(wait_until([] { return !daemon_running("qv-google-login"); }, 20.0));
  // 80 polls at 1.5 s make up the 120 s limit. The fake clock passes them without real waiting.
  EXPECT_EQ(f.a.requests_to("/api/v2/auth/google/poll"), 80u);  // one per 1.5 s
  EXPECT_GE(clock.now() - start, 120.0);
  EXPECT_EQ(P::session_token(*f.a.bridge).load(), "");
  EXPECT_TRUE(f.a.window->scripts().empty());
}

TEST(AccountSignIn, ShuttingDownDuringAPollPassEndsTheFlowAfterThatPoll) {
  struct ShutdownOnSleep : qv::FakeClock {
    std::function<void()> hook;
    void sleep_for(double seconds) override {
      qv::FakeClock::sleep_for(seconds);
      // The hook is emptied before it is called, so it runs once even if the shutdown sleeps on
      // this same clock.
      if (hook) std::exchange(hook, nullptr)();
    }
  };
  BrowserFlow f;
  ShutdownOnSleep clock;
  clock.hook = [&] { f.a.bridge->shutdown(); };
  qv::ScopedClockOverride use_clock(clock);
  EXPECT_EQ(f.a.bridge->start_google_login(), json({{"ok", true}}));
  ASSERT_TRUE(wait_until([] { return !daemon_running("qv-google-login"); }, 20.0));
  // The shutdown falls into the first sleep and one poll is the total, where a flow left alone
  // makes 80.
  EXPECT_EQ(f.a.requests_to("/api/v2/auth/google/poll"), 1u);
}

}  // namespace
