// Translation jobs on the bridge's real work queue: the server's refusals become state, one
// retry after a refreshed session, the quota notice and exactly one masked toast.
#include <gtest/gtest.h>

#include "pipeline_fixture.h"

using qv::json;
using qv::test::small_wav;

namespace {

// Runs translation jobs on the bridge's work queue against fake servers and checks what a failure
// leaves behind: the job's result, toasts, state flags, session tokens and the number of requests.
// The failure is set up first, then the job is queued and waited for, so page and state can be
// read straight afterwards. An error the job handles itself ends as ok false; one that escapes
// goes to the queue's error callback and comes back as "raised".
class PipelineJob : public qv::test::PipelineFixture {
 protected:
  json audio_job(const char* prefix = "SEN") {
    return run_queued([prefix](B& bridge) { return bridge._run_audio_ai_job(prefix, small_wav()); });
  }
  // With the default of -1 the refusal also meets repeated requests, so a retry fails as well;
  // times = 1 refuses the first request and lets the retry through.
  void fail_translation(int status, const std::string& detail, int times = -1) {
    server.fail("/api/v2/translate", refusal(status, detail, times));
  }
};

TEST_F(PipelineJob, ServerRefusalsWithoutRetry) {
  struct Case {
    const char* name;
    int status;
    const char* detail;
    bool must_upgrade;
    bool terms;
    // The number of snapshots this refusal adds. The two refusals that set a flag push one so the
    // page learns of it; the plain 500 changes no flag and pushes none.
    size_t snapshots;
  } cases[] = {
      {"other status", 500, "Sunucu hatası.", false, false, 0},
      {"update required", 426, "Yeni sürüm gerekli: 9.9.9", true, false, 1},
      {"terms required", 428, "Koşulları kabul edin.", false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one bridge, so the flags are reset: must_upgrade left over from the 426 row
    // would break the 428 row, which expects false.
    P::must_upgrade(b()) = false;
    P::requires_terms_acceptance(b()) = false;
    server.clear_faults();
    fail_translation(c.status, c.detail);
    // The recorded requests and scripts pile up over the rows, so each row is judged by the
    // difference.
    const size_t requests = translate_requests().size(), toasts_before = toasts().size(), snaps = snapshots();
    EXPECT_EQ(audio_job(), json({{"ok", false}}));
    EXPECT_EQ(translate_requests().size(), requests + 1) << "no retry";
    ASSERT_EQ(toasts().size(), toasts_before + 1);
    EXPECT_EQ(toasts().back(), c.detail);
    EXPECT_EQ(P::must_upgrade(b()).load(), c.must_upgrade);
    EXPECT_EQ(P::requires_terms_acceptance(b()).load(), c.terms);
    EXPECT_EQ(snapshots(), snaps + c.snapshots);
  }
  // Set by the 426 row and still there after the 428 row: a later refusal of another kind does not
  // wipe the warning.
  EXPECT_EQ(P::version_warning(b()).load(), "Yeni sürüm gerekli: 9.9.9");
  const auto events = b()._recent_events_copy();
  EXPECT_NE(events.back().find("Ses çeviri hatası: Koşulları kabul edin."), std::string::npos);
}

TEST_F(PipelineJob, QuotaRefusalCallsTheNoticeWithTheEscapedLinkOnly) {
  P::upgrade_url(b()).store("https://qv.example/yükselt");
  fail_translation(429, "Kullanım kotanız doldu.");
  EXPECT_EQ(audio_job(), json({{"ok", false}}));
  const auto scripts = page->scripts();
  EXPECT_NE(std::find(scripts.begin(), scripts.end(),
                      "window.__qvQuotaExceeded && window.__qvQuotaExceeded(\"https://qv.example/y\\u00fckselt\");"),
            scripts.end());
  EXPECT_EQ(toasts(), std::vector<std::string>{"Kullanım kotanız doldu."});
  EXPECT_EQ(translate_requests().size(), 1u);
}

TEST_F(PipelineJob, ExpiredTokenWithoutServerAnswerKeepsTheSession) {
  // A refresh that gets no answer must not sign the player out.
  server.fail("/api/v2/auth/refresh", dropped());
  const std::string session = P::session_token(b()).load();
  fail_translation(401, "Oturum süresi doldu.");
  EXPECT_EQ(audio_job(), json({{"ok", false}}));
  EXPECT_EQ(P::session_token(b()).load(), session);
  EXPECT_EQ(toasts(), std::vector<std::string>{"Oturum süresi doldu."});
  EXPECT_TRUE(page_calls("__qvOnLogout").empty());
  EXPECT_EQ(translate_requests().size(), 1u);
}

TEST_F(PipelineJob, ExpiredTokenRefreshedOnceOrRefused) {
  // Refreshed: the second run's result is the answer, and nobody sees a toast.
  fail_translation(401, "Oturum süresi doldu.", 1);
  EXPECT_EQ(audio_job(), json({{"ok", true}}));
  ASSERT_EQ(translate_requests().size(), 2u);
  EXPECT_NE(translate_requests()[1].header("Authorization"), translate_requests()[0].header("Authorization"))
      << "the retry carries the refreshed token";
  // The retry sends the same job again; only the token differs.
  EXPECT_EQ(translate_requests()[1].body, translate_requests()[0].body);
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(feed().size(), 1u);

  // A 401 again on the retry clears the session and shows the retry's detail.
  server.clear_faults();
  // This refusal stays in force. The third request gets 401, the refresh succeeds, and the fourth
  // gets 401 again, hence 2 + 2 = 4 requests and no further attempt.
  fail_translation(401, "Yine reddedildi.");
  EXPECT_EQ(audio_job(), json({{"ok", false}}));
  EXPECT_EQ(translate_requests().size(), 4u);
  ASSERT_FALSE(toasts().empty());
  EXPECT_EQ(toasts().back(), "Yine reddedildi.") << "after the session's own logout notice";
  EXPECT_TRUE(P::session_token(b()).load().empty());
  EXPECT_FALSE(page_calls("__qvOnLogout").empty());
}

TEST_F(PipelineJob, ExpiredTokenWhoseRefreshIsRefusedEndsTheSession) {
  // The server answers this refresh with a refusal, so there is no new token to retry with: one
  // translation request and one logout call.
  P::refresh_token(b()).store("revoked-refresh-token");
  fail_translation(401, "Oturum geçersiz.");
  EXPECT_EQ(audio_job(), json({{"ok", false}}));
  EXPECT_EQ(translate_requests().size(), 1u);
  EXPECT_TRUE(P::session_token(b()).load().empty());
  EXPECT_EQ(page_calls("__qvOnLogout").size(), 1u);
  EXPECT_EQ(toasts().back(), "Oturum geçersiz.");
}

TEST_F(PipelineJob, OwnKeyFailures) {
  // From here the jobs skip the product server. The missing key is an error the job catches
  // itself, so it returns ok false and not "raised".
  use_own_key_route();
  // No key: handled, with the client's own text.
  EXPECT_EQ(audio_job(), json({{"ok", false}}));
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0], "'openai' için Windows Credential Manager'da BYOK API anahtarı bulunamadı; ses çevirisi durduruldu.");

  // A provider failure is not the job's: the queue's error callback shows it.
  save_key("openai", "sk-test-openai-0123456789");
  openai.reply("POST", "/v1/chat/completions", 500, "{}", "application/json");
  // With a key stored, the provider's 500 escapes the job. The toast therefore comes from the
  // error callback, and it names the status, not the reply's body.
  EXPECT_EQ(run_queued([](B& bridge) { return bridge._execute_ai_job("SEN", {std::nullopt, "selam", false}); }), json("raised"));
  ASSERT_EQ(toasts().size(), 2u);
  EXPECT_EQ(toasts()[1], "BYOK sağlayıcı HTTP 500 döndürdü.");
}

TEST_F(PipelineJob, UnexpectedErrorTextsAreMaskedBeforeTheyAreShown) {
  EXPECT_EQ(run_queued([](B&) -> json {
              throw std::runtime_error("upstream refused: Authorization: Bearer sk-abc123def456");
            }),
            json("raised"));
  ASSERT_EQ(toasts().size(), 1u);
  // Searches for the start of the key only, so a mask that hides just its tail would fail too.
  EXPECT_EQ(toasts()[0].find("sk-abc123"), std::string::npos);
  EXPECT_NE(toasts()[0].find("[REDACTED]"), std::string::npos);
  // The callback's text must not leave the key in the event log either.
  for (const auto& line : b()._recent_events_copy()) EXPECT_EQ(line.find("sk-abc123"), std::string::npos);
}

}  // namespace
