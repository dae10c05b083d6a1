/*
 * Builds each answer as a new JSON map that the caller owns; refusals with only a text go through
 * reply_fail, and those with a flag for the page are written out whole.
 */
#include "main_shell/bridge_reply.h"

#include <stdexcept>

namespace qv::main_shell {

json reply_ok(const json& extra) {
  // Null is not a map either, so it throws like an array would; an empty map passes and gives just
  // {"ok": true}.
  if (!extra.is_object()) throw std::invalid_argument("reply_ok: the extra entries must be a map");
  json reply = {{"ok", true}};
  // Assigned after ok, so an "ok" entry in extra replaces the true set above.
  for (const auto& [key, value] : extra.items()) reply[key] = value;
  return reply;
}

json reply_fail(std::string_view text) { return json{{"ok", false}, {"error", std::string(text)}}; }

json reply_fail_silent() { return json{{"ok", false}}; }

json refuse_signed_out() { return reply_fail("Önce giriş yapın."); }

json refuse_upgrade_required() { return reply_fail("Zorunlu güncelleme gerekli."); }

json refuse_link_not_opened(const std::string& url) {
  json reply = reply_fail("Bağlantı açılamadı: bu bilgisayarda onu açacak bir tarayıcı bulunamadı.");
  reply["url"] = url;
  return reply;
}

json refuse_voice_consent() {
  return json{{"ok", false}, {"requires_voice_consent", true}, {"error", "Mikrofon ve ses işleme rızası gerekli."}};
}

json refuse_killed(std::string_view text) {
  return json{{"ok", false}, {"killed", true}, {"error", std::string(text)}};
}

}  // namespace qv::main_shell
