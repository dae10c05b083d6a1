// Support tickets: passed to the server with the signed-in account's token; the client keeps
// no copy and does not look inside them.
#include <exception>
#include <string>

#include "common/unicode.h"
#include "main_shell/account_calls.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_reply.h"

namespace qv::main_shell {
namespace {

// {"ok": true, "ticket": ...}, the ticket left out when the reply has none.
json ticket_reply(const json& reply) {
  json extra = json::object();
  if (reply.is_object() && reply.contains("ticket")) extra["ticket"] = reply["ticket"];
  return reply_ok(extra);
}

json no_tickets() { return json{{"tickets", json::array()}}; }

}  // namespace

json DesktopWebViewBridge::create_support_ticket(const std::string& category, const std::string& subject,
                                                 const std::string& message) {
  const std::string token = session_token.load();
  if (token.empty()) return refuse_signed_out();
  return detail::answer_server_call("Talep gönderilemedi.", [&] {
    return ticket_reply(api_bridge->create_support_ticket(token, category, subject, message));
  });
}

json DesktopWebViewBridge::list_support_tickets() {
  const std::string token = session_token.load();
  if (token.empty()) return no_tickets();
  try {
    json reply = api_bridge->list_support_tickets(token);
    return reply.is_object() ? reply : no_tickets();
  } catch (const std::exception&) {
    // For the page a failed listing reads as a user without tickets.
    return no_tickets();
  }
}

json DesktopWebViewBridge::reply_support_ticket(const std::string& ticket_id, const std::string& message) {
  const std::string token = session_token.load();
  if (token.empty()) return refuse_signed_out();
  const std::string id = py_strip(ticket_id);
  const std::string text = py_strip(message);
  if (id.empty() || text.empty()) return reply_fail("Yanıt metni boş olamaz.");
  return detail::answer_server_call("Yanıt gönderilemedi.",
                                    [&] { return ticket_reply(api_bridge->reply_support_ticket(token, id, text)); });
}

}  // namespace qv::main_shell
