// The session: which refresh tokens a refresh tries and what it comes to, concurrent
// refreshes, the two clearings and the sign-out.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "account_fixture.h"

namespace ms = qv::main_shell;
using qv::json;
using namespace qv::test;

namespace {

// What the store holds compared with the refresh token in memory: nothing, the same token, or
// another valid one.
enum class Stored { none, same, other };
// What the first refresh request meets. The faults are set for one request only, so a second
// candidate gets the server's ordinary answer.
enum class First { ok, refused, server_error, dropped };

// Walks all 2 x 3 x 4 = 24 combinations and works out the expected result next to each, so a
// change in the order of candidates or in the meaning of a failure shows up under its own trace.
TEST(AccountRefresh, CandidatesOutcomesFieldsAndStoreOverEveryCase) {
  for (bool remember : {false, true}) {
    for (Stored stored : {Stored::none, Stored::same, Stored::other}) {
      for (First first : {First::ok, First::refused, First::server_error, First::dropped}) {
        SCOPED_TRACE(testing::Message() << "remember=" << remember << " stored=" << int(stored)
                                        << " first=" << int(first));
        AccountBridge a;
        a.sign_in("oyuncu@example.com", remember);
        const std::string memory = P::refresh_token(*a.bridge).load();
        const std::string access = P::session_token(*a.bridge).load();
        std::string other;
        // Saved under a different email, which lets the check after a refresh tell a rewritten
        // store from an untouched one.
        if (stored == Stored::same) qv::relay_kit::save_remembered_session(memory, "eski@example.com", a.data_dir());
        if (stored == Stored::other) {
          other = a.server.open_session("oyuncu@example.com").second;
          // The blanks and the line break around the token must not reach the server; the expected
          // list holds it bare.
          qv::relay_kit::save_remembered_session("  " + other + "\n", "eski@example.com", a.data_dir());
        }
        // Read after the store was prepared, as the yardstick for the cases that must leave it
        // alone.
        const json store_before = a.stored_session();
        if (first == First::refused) a.server.fail("/api/v2/auth/refresh", answer(401, R"({"detail": "x"})", 1));
        if (first == First::server_error) a.server.fail("/api/v2/auth/refresh", answer(500, R"({"detail": "x"})", 1));
        if (first == First::dropped) a.server.fail("/api/v2/auth/refresh", dropped(1));

        // Two candidates exist only when the session is remembered and the stored token differs.
        // An equal token is not tried twice, and without remember the store is not consulted.
        const bool two = remember && stored == Stored::other;
        std::vector<std::string> expected_sent{two ? other : memory};
        // Only a server error moves on to the next candidate. With remember and another stored
        // token, a 500 on the stored one leads to the token in memory, which succeeds; a 401 or a
        // lost connection stops after one request.
        if (two && first == First::server_error) expected_sent.push_back(memory);
        // Refused covers the 401 and also a 500 with no candidate left to try. A lost connection
        // alone comes out as unavailable, which lets callers keep the session.
        ms::RefreshOutcome expected = ms::RefreshOutcome::refused;
        if (first == First::ok || (two && first == First::server_error)) expected = ms::RefreshOutcome::refreshed;
        if (first == First::dropped) expected = ms::RefreshOutcome::unavailable;

        EXPECT_EQ(a.bridge->_refresh_access_token_outcome(), expected);
        EXPECT_EQ(a.refresh_tokens_sent(), expected_sent);
        EXPECT_EQ(P::remember_me(*a.bridge).load(), remember);
        const std::string now_refresh = P::refresh_token(*a.bridge).load();
        if (expected == ms::RefreshOutcome::refreshed) {
          EXPECT_NE(P::session_token(*a.bridge).load(), access);
          EXPECT_NE(now_refresh, memory);
          if (remember) {
            // The store receives the rotated token and the email of the current session, replacing
            // the old address.
            EXPECT_EQ(a.stored_session(), json({{"refresh_token", now_refresh}, {"email", "oyuncu@example.com"}}));
          } else {
            // Without remember a successful refresh neither writes the store nor removes what is
            // in it.
            EXPECT_EQ(a.stored_session(), store_before);
          }
        } else {
          // A failed refresh changes neither token nor store, even when refused; clearing the
          // session is left to the caller.
          EXPECT_EQ(P::session_token(*a.bridge).load(), access);
          EXPECT_EQ(now_refresh, memory);
          EXPECT_EQ(a.stored_session(), store_before);
        }
      }
    }
  }
}

TEST(AccountRefresh, NoTokenAnywhereAsksNothing) {
  AccountBridge a;
  // With remember on, the store counts as a source too, and it is just as empty as the memory.
  P::remember_me(*a.bridge) = true;
  EXPECT_FALSE(a.bridge->_try_refresh_access_token());
  EXPECT_TRUE(a.server.requests().empty());
}

// Eight threads ask at once and each must get a refresh of its own. The calls are not merged into
// one: they queue up, and each sends the token that the one before it received.
TEST(AccountRefresh, ConcurrentRefreshesRunOneByOneOnTheRotatedToken) {
  AccountBridge a;
  a.sign_in("oyuncu@example.com");
  Fault slow;
  slow.delay_s = 0.02;  // a refresh under way is still under way when the next thread asks
  a.server.fail("/api/v2/auth/refresh", slow);
  std::vector<std::thread> threads;
  std::atomic<int> refreshed{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { refreshed += a.bridge->_try_refresh_access_token() ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refreshed.load(), 8);  // a token sent twice would have been refused the second time
  const auto sent = a.refresh_tokens_sent();
  EXPECT_EQ(sent.size(), 8u);
  // Eight different tokens prove that each thread read the token only once its turn had come, not
  // before waiting.
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), 8u);
}

// A queue kept busy by a job that waits for the test, so later jobs wait in it.
struct BusyQueue {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> started{false};
  // Returns once the blocking job is running, so anything submitted afterwards is sure to wait
  // behind it. The job uses this object, so let_go must come before the object goes away.
  void hold(qv::relay_kit::CancellableWorkerQueue& q) {
    q.submit([this] {
      started = true;
      std::unique_lock<std::mutex> lock(m);
      // The predicate covers a release that comes before the wait begins as well as spurious
      // wake-ups.
      cv.wait(lock, [this] { return release; });
    });
    ASSERT_TRUE(wait_until([this] { return started.load(); }));
  }
  // The flag changes under the mutex, so the job cannot miss the notification between testing the
  // flag and going to sleep.
  void let_go() {
    {
      std::lock_guard<std::mutex> lock(m);
      release = true;
    }
    cv.notify_all();
  }
};

TEST(AccountClearing, ServerEndedSessionStopsInOrderCancelsTellsThePageAndResetsEverything) {
  AccountBridge a;
  ms::DesktopWebViewBridge& b = *a.bridge;
  a.sign_in("oyuncu@example.com", true);
  qv::relay_kit::save_remembered_session(P::refresh_token(b).load(), "oyuncu@example.com", a.data_dir());
  P::running(b) = true;
  P::_snippet_active(b) = true;
  P::guest_browsing(b) = true;
  P::user_email(b).store("oyuncu@example.com");
  P::_active_user_id(b).store("u1");
  P::_enrolled_active(b).store("u1\nd");
  P::device_status(b).store("Aktif");
  P::quota_remaining_minutes(b) = 5.0;
  P::unfiltered_profanity_enabled(b) = true;
  // An identity belonging to one user, so the return to the primary identity at the end is a
  // visible change.
  P::device_identity(b).store(qv::hardware_identity::load_or_create_device_identity(a.data_dir(), "u1"));

  auto engine = a.home.fakes.engine;
  engine->mic_active_flag = true;
  BusyQueue busy;
  busy.hold(*P::worker_queue(b));
  std::atomic<bool> take_ran{false};
  // Stopping the microphone hands in a last job, as a take cut short would. It lands behind the
  // blocked job, so it can only run if the clearing fails to cancel what is waiting.
  engine->on_stop_mic_capture = [&] { P::worker_queue(b)->submit([&] { take_ran = true; }); };

  b._clear_local_session_state(true);
  // Released only after the clearing; earlier, the take could have run before there was a chance
  // to cancel it.
  busy.let_go();

  std::vector<std::string> stops;
  for (const auto& e : a.home.fakes.journal->entries()) {
    if (e.rfind("engine.stop", 0) == 0) stops.push_back(e);
  }
  EXPECT_EQ(stops, (std::vector<std::string>{"engine.stop_mic_vad", "engine.stop_loopback", "engine.stop_mic_capture"}));
  // Gives a job that was wrongly left in the queue time to run and be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(take_ran.load());

  const auto scripts = a.window->scripts();
  // Toast, sign-out notice and snapshot, in that order and nothing more.
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0],
            "window.__qvShowToast && window.__qvShowToast(\"Oturumunuz sonlandırıldı. Lütfen yeniden giriş "
            "yapın.\", true);");
  EXPECT_EQ(scripts[1], "window.__qvOnLogout && window.__qvOnLogout();");
  EXPECT_EQ(a.last_snapshot()["authed"], false);
  EXPECT_EQ(qv::test::log_texts(b).back(), "Oturum sunucu tarafından sonlandırıldı.");

  EXPECT_FALSE(P::running(b).load());
  EXPECT_FALSE(P::_snippet_active(b).load());
  EXPECT_FALSE(P::guest_browsing(b).load());
  // The choice to remember outlives the session, although the stored session itself is emptied.
  EXPECT_TRUE(P::remember_me(b).load());
  EXPECT_EQ(P::session_token(b).load(), "");
  EXPECT_EQ(P::refresh_token(b).load(), "");
  EXPECT_EQ(P::user_email(b).load(), "");
  EXPECT_EQ(P::_active_user_id(b).load(), "");
  EXPECT_EQ(P::_enrolled_active(b).load(), "");
  EXPECT_EQ(P::device_status(b).load(), "—");
  EXPECT_EQ(P::quota_remaining_minutes(b).load(), 0.0);
  EXPECT_FALSE(P::unfiltered_profanity_enabled(b).load());
  EXPECT_EQ(P::device_identity(b).load(), P::_primary_device_identity(b));
  EXPECT_EQ(a.stored_session(), json::object());
}

// With false the clearing drops tokens and store but leaves capture, the running and guest flags
// and the page to its caller.
TEST(AccountClearing, QuietClearingTouchesNoCaptureNorPageButStillForgetsTheStore) {
  AccountBridge a;
  ms::DesktopWebViewBridge& b = *a.bridge;
  a.sign_in("oyuncu@example.com", true);
  qv::relay_kit::save_remembered_session(P::refresh_token(b).load(), "oyuncu@example.com", a.data_dir());
  P::running(b) = true;
  P::guest_browsing(b) = true;

  b._clear_local_session_state(false);

  for (const auto& e : a.home.fakes.journal->entries()) EXPECT_NE(e.rfind("engine.stop", 0), 0u) << e;
  EXPECT_TRUE(a.window->scripts().empty());
  EXPECT_TRUE(P::running(b).load());
  EXPECT_TRUE(P::guest_browsing(b).load());
  EXPECT_TRUE(P::remember_me(b).load());
  EXPECT_EQ(P::session_token(b).load(), "");
  EXPECT_EQ(a.stored_session(), json::object());
}

TEST(AccountLogout, SignedInEndsTheServerSessionGuestMakesNoCall) {
  {
    AccountBridge a;
    a.sign_in("oyuncu@example.com");
    // Read before the sign-out, which empties it; the request must still carry this token.
    const std::string access = P::session_token(*a.bridge).load();
    EXPECT_EQ(a.bridge->logout(), json({{"ok", true}}));
    const auto calls = a.server.requests_to("/api/v2/auth/logout");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer " + access);
    EXPECT_EQ(P::session_token(*a.bridge).load(), "");
    EXPECT_EQ(a.home.fakes.journal->count("engine.stop_mic_vad"), 1u);
  }
  {
    AccountBridge a;
    EXPECT_EQ(a.bridge->enter_guest_preview(), json({{"ok", true}}));
    EXPECT_EQ(a.last_snapshot()["guest_browsing"], true);
    // Any call to the server would be recorded, and a guest's sign-out must not make one. The page
    // still gets its sign-out notice.
    a.server.fail("/api/v2/auth/logout", dropped());
    EXPECT_EQ(a.bridge->logout(), json({{"ok", true}}));
    EXPECT_TRUE(a.server.requests().empty());
    EXPECT_FALSE(P::guest_browsing(*a.bridge).load());
    EXPECT_EQ(a.calls_of("__qvOnLogout").size(), 1u);
    EXPECT_EQ(a.last_snapshot()["guest_browsing"], false);
  }
}

// The local session ends whether or not the server can be told, so a lost connection cannot keep a
// user signed in on this machine.
TEST(AccountLogout, AFailingServerSignOutStillEndsTheLocalSession) {
  AccountBridge a;
  a.sign_in("oyuncu@example.com", true);
  qv::relay_kit::save_remembered_session(P::refresh_token(*a.bridge).load(), "oyuncu@example.com", a.data_dir());
  a.server.fail("/api/v2/auth/logout", dropped());
  EXPECT_EQ(a.bridge->logout(), json({{"ok", true}}));
  EXPECT_EQ(P::session_token(*a.bridge).load(), "");
  EXPECT_EQ(a.stored_session(), json::object());
  EXPECT_EQ(a.last_snapshot()["authed"], false);
}

}  // namespace
