// The page's typed-line translation: its two gates, every failure as a reply, the one retry, and
// many page calls at once beside queued jobs.
#include <gtest/gtest.h>

#include <thread>

#include "pipeline_fixture.h"

using qv::json;
using qv::test::small_wav;

namespace {

// The tests reach translation two ways: through the page's method table with call(), and directly
// on the bridge. The fake server's replies and faults decide each outcome. The reply is then
// checked together with what a failure leaves behind: the session token, the upgrade and terms
// flags, and the scripts sent to the page.
class PageTextTranslation : public qv::test::PipelineFixture {
 protected:
  // Looks the handler up by its registered name, so a renamed or dropped table entry fails here.
  // The null returned after ADD_FAILURE also fails the caller's comparison.
  json call(const json& args) {
    for (auto& [name, handler] : b().js_api()) {
      if (name == "translate_text") return handler(args);
    }
    ADD_FAILURE() << "no translate_text in the page table";
    return json();
  }
  json reply_error(const std::string& message) { return json({{"ok", false}, {"error", message}}); }
};

TEST_F(PageTextTranslation, TranslatesThroughThePageTableAsTheOwnLine) {
  EXPECT_EQ(call(json::array({"arkanda"})), json({{"ok", true}}));
  EXPECT_EQ(feed().back(), json({{"prefix", "SEN"},
                                 {"original", "arkanda"},
                                 {"translated", "[en] arkanda"},
                                 {"source_tag", "Bulut AI"}}));
  const auto journal = home.fakes.journal->entries();
  EXPECT_NE(std::find(journal.begin(), journal.end(), "engine.mark_user_activity"), journal.end());

  // An empty translated_text still counts as success, marked as skipped.
  server.set_translation_reply({{"transcript", "bu tur sakin oynayalım"}, {"translated_text", ""}});
  EXPECT_EQ(call(json::array({"bu tur sakin oynayalım"})), json({{"ok", true}, {"skipped", "same_lang"}}));
  // A wrong argument type throws out of the handler; it does not become an error reply.
  EXPECT_THROW(call(json::array({5})), std::invalid_argument);
}

TEST_F(PageTextTranslation, GatesRefuseBeforeAnyRequest) {
  P::must_upgrade(b()) = true;
  EXPECT_EQ(b().translate_text("selam"), reply_error("Zorunlu güncelleme gerekli."));
  // The upgrade flag is still set here, so getting the sign-in text proves that the session gate
  // is tested first.
  P::session_token(b()).store("");
  EXPECT_EQ(b().translate_text("selam"), reply_error("Önce giriş yapın."));
  EXPECT_TRUE(translate_requests().empty());
  const auto journal = home.fakes.journal->entries();
  EXPECT_EQ(std::find(journal.begin(), journal.end(), "engine.mark_user_activity"), journal.end());
}

TEST_F(PageTextTranslation, FailuresBecomeReplies) {
  struct Case {
    const char* name;
    qv::test::FakeProductServer::Fault fault;
    json reply;
  } cases[] = {
      {"other status", refusal(500, "Sunucu hatası."), reply_error("Sunucu hatası.")},
      {"quota", refusal(429, "Kota doldu."), reply_error("Kota doldu.")},
      {"expired, no refresh answer", refusal(401, "Oturum süresi doldu."), reply_error("Oturum süresi doldu.")},
      {"terms", refusal(428, "Koşulları kabul edin."), reply_error("Koşulları kabul edin.")},
      {"dropped connection", dropped(), reply_error("Çeviri sırasında hata oluştu.")},
  };
  // With the refresh dropped, the 401 case gets no new token. Its own message comes back and
  // nothing is retried.
  server.fail("/api/v2/auth/refresh", dropped());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.fail("/api/v2/translate", c.fault);
    // Requests pile up over the cases, so each case compares with the count taken just before its
    // call.
    const size_t requests = translate_requests().size();
    EXPECT_EQ(b().translate_text("selam"), c.reply);
    EXPECT_EQ(translate_requests().size(), requests + 1);
  }
  EXPECT_TRUE(P::requires_terms_acceptance(b()).load());
  EXPECT_FALSE(P::session_token(b()).load().empty()) << "a refresh without an answer keeps the session";
  // The 429 case alone raises the quota script, so one call is expected after all five cases.
  EXPECT_EQ(page_calls("__qvQuotaExceeded").size(), 1u);
  EXPECT_TRUE(toasts().empty()) << "the page shows the reply itself";
}

TEST_F(PageTextTranslation, UpdateRequiredMidRunRefusesTheNextCall) {
  server.fail("/api/v2/translate", refusal(426, "Lütfen güncelleyin."));
  EXPECT_EQ(b().translate_text("selam"), reply_error("Lütfen güncelleyin."));
  EXPECT_EQ(P::version_warning(b()).load(), "Lütfen güncelleyin.");
  EXPECT_EQ(snapshots(), 1u);
  // The 426 reply has raised the upgrade gate. The second call gets the gate's own text instead of
  // the server's, and the request count stays at one.
  EXPECT_EQ(b().translate_text("selam"), reply_error("Zorunlu güncelleme gerekli."));
  EXPECT_EQ(translate_requests().size(), 1u);
}

TEST_F(PageTextTranslation, MissingOwnKeyGivesTheClientsText) {
  // The specific text naming the provider must come through, not the general translation error.
  use_own_key_route();
  EXPECT_EQ(b().translate_text("selam"),
            reply_error("'openai' için Windows Credential Manager'da BYOK API anahtarı bulunamadı; çeviri durduruldu."));
}

TEST_F(PageTextTranslation, ExpiredTokenRefreshedThenRetriedOnce) {
  // The last argument limits the fault to one request: the first try gets 401, the retry succeeds,
  // which makes two requests.
  server.fail("/api/v2/translate", refusal(401, "Oturum süresi doldu.", 1));
  EXPECT_EQ(b().translate_text("selam"), json({{"ok", true}}));
  EXPECT_EQ(translate_requests().size(), 2u);

  // Without a limit the retry is refused as well. Unlike a refresh that got no answer, this ends
  // the session and tells the page once.
  server.fail("/api/v2/translate", refusal(401, "Yine reddedildi."));
  EXPECT_EQ(b().translate_text("selam"), reply_error("Yine reddedildi."));
  EXPECT_TRUE(P::session_token(b()).load().empty());
  EXPECT_EQ(page_calls("__qvOnLogout").size(), 1u);
}

TEST_F(PageTextTranslation, ManyPageCallsBesideQueuedJobs) {
  constexpr int kThreads = 8, kCalls = 6, kJobs = 12;
  std::atomic<int> jobs_done{0};
  // Each queued job holds its own shared pointer, so the bridge outlives the jobs that use it.
  std::shared_ptr<B> self = bridge;
  for (int i = 0; i < kJobs; ++i) {
    P::worker_queue(b())->submit([self, &jobs_done] {
      self->_run_audio_ai_job(jobs_done.load() % 2 ? "SEN" : "TAKIM", small_wav());
      jobs_done.fetch_add(1);
    });
  }
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &ok] {
      for (int i = 0; i < kCalls; ++i) {
        if (b().translate_text("satır " + std::to_string(t) + "-" + std::to_string(i)) == json({{"ok", true}})) {
          ok.fetch_add(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Waits at most 2000 x 10 ms = 20 s, so a stuck job fails the counts below instead of hanging
  // the test.
  for (int i = 0; i < 2000 && jobs_done.load() < kJobs; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ok.load(), kThreads * kCalls);
  EXPECT_EQ(jobs_done.load(), kJobs);
  // 8 x 6 page calls plus 12 jobs make 60 feed rows, and as many finished events; a lost or
  // doubled delivery changes the number.
  EXPECT_EQ(feed().size(), static_cast<size_t>(kThreads * kCalls + kJobs));
  EXPECT_EQ(qa("ai_pipeline_done").size(), static_cast<size_t>(kThreads * kCalls + kJobs));
}

}  // namespace
