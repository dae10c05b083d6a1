// Support tickets: what reaches the server, and the answers for refusals, dropped connections
// and a signed-out user.
#include <gtest/gtest.h>

#include <string>

#include "account_fixture.h"

using qv::json;
using namespace qv::test;

namespace {

const char* const kTickets = "/api/v2/support/tickets";
const char* const kReply = "/api/v2/support/tickets/reply";

// The list call reports no error in these tests. Signed out, refused or cut off, it gives this
// same empty list, so the caller still finds an array under "tickets".
json no_tickets() { return json{{"tickets", json::array()}}; }

}  // namespace

TEST(SupportTickets, SignedOutCallsNothing) {
  AccountBridge a;
  EXPECT_EQ(a.bridge->create_support_ticket("bug", "Konu", "Mesaj"),
            json({{"ok", false}, {"error", "Önce giriş yapın."}}));
  EXPECT_EQ(a.bridge->reply_support_ticket("t1", "Mesaj"), json({{"ok", false}, {"error", "Önce giriş yapın."}}));
  EXPECT_EQ(a.bridge->list_support_tickets(), no_tickets());
  // Counts requests on every path, so a call that asks the server first and refuses afterwards
  // would fail here.
  EXPECT_TRUE(a.server.requests().empty());
}

TEST(SupportTickets, CreateSendsTextsAsTypedAndReplyTrimmed) {
  AccountBridge a;
  a.sign_in("a@qv.test");
  // The blanks around the three texts are there to be found again in the body the server got.
  const json created = a.bridge->create_support_ticket(" bug ", "  Konu ", " Mesaj\n");
  ASSERT_EQ(created["ok"], true) << created.dump();
  ASSERT_TRUE(created.contains("ticket"));
  const json sent = qv::parse_json(a.server.requests_to(kTickets).back().body);
  EXPECT_EQ(sent["category"], " bug ");
  EXPECT_EQ(sent["subject"], "  Konu ");
  EXPECT_EQ(sent["message"], " Mesaj\n");

  const std::string id = created["ticket"]["id"].get<std::string>();
  // The id is padded too, so the match with the bare id below shows that both parts are trimmed.
  const json replied = a.bridge->reply_support_ticket("  " + id + " ", "  Teşekkürler \t");
  EXPECT_EQ(replied["ok"], true) << replied.dump();
  const json reply_sent = qv::parse_json(a.server.requests_to(kReply).back().body);
  EXPECT_EQ(reply_sent["ticket_id"], id);
  EXPECT_EQ(reply_sent["message"], "Teşekkürler");

  const json listed = a.bridge->list_support_tickets();
  ASSERT_TRUE(listed["tickets"].is_array());
  EXPECT_EQ(listed["tickets"].size(), 1u);
}

TEST(SupportTickets, EmptyReplyPartsAreRefusedLocally) {
  AccountBridge a;
  // Signed in, so that the refusal comes from the empty parts and not from the sign-in check.
  a.sign_in("a@qv.test");
  // Blank text with an id, blank id with a text, and both empty: one blank part is enough, and the
  // answer is the same sentence.
  for (const auto& [id, text] : {std::pair{"t1", " \n "}, std::pair{"  ", "Mesaj"}, std::pair{"", ""}}) {
    EXPECT_EQ(a.bridge->reply_support_ticket(id, text), json({{"ok", false}, {"error", "Yanıt metni boş olamaz."}}));
  }
  EXPECT_EQ(a.requests_to(kReply), 0u);
}

TEST(SupportTickets, FailuresAnswerTheServerTextOrTheFixedOne) {
  AccountBridge a;
  a.sign_in("a@qv.test");
  a.server.fail(kTickets, answer(422, R"({"detail": "Konu çok uzun."})"));
  EXPECT_EQ(a.bridge->create_support_ticket("bug", "Konu", "Mesaj"),
            json({{"ok", false}, {"error", "Konu çok uzun."}}));
  // The 422 is still set here; its text has no place in a list answer.
  EXPECT_EQ(a.bridge->list_support_tickets(), no_tickets());

  a.server.clear_faults();
  // A dropped connection brings no text from the server, so each call falls back on its own fixed
  // sentence.
  a.server.fail(kTickets, dropped());
  a.server.fail(kReply, dropped());
  EXPECT_EQ(a.bridge->create_support_ticket("bug", "Konu", "Mesaj"),
            json({{"ok", false}, {"error", "Talep gönderilemedi."}}));
  EXPECT_EQ(a.bridge->reply_support_ticket("t1", "Mesaj"), json({{"ok", false}, {"error", "Yanıt gönderilemedi."}}));
  EXPECT_EQ(a.bridge->list_support_tickets(), no_tickets());

  a.server.clear_faults();
  // The server's own sentence wins over the fixed one for replies too.
  a.server.fail(kReply, answer(404, R"({"detail": "Talep bulunamadı."})"));
  EXPECT_EQ(a.bridge->reply_support_ticket("t9", "Mesaj"), json({{"ok", false}, {"error", "Talep bulunamadı."}}));
}
