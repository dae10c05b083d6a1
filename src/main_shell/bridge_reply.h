#pragma once
// The answers of the page-callable methods (BridgeReply): `ok` always, a Turkish `error` when a
// request is refused, plus the method's own entries. The refusals many methods share live here,
// so every method words them the same way.
#include <string>
#include <string_view>

#include "common/py_value.h"

namespace qv::main_shell {

// {"ok": true} followed by the entries of `extra` (a map), in its order.
json reply_ok(const json& extra = json::object());
// {"ok": false, "error": text}.
json reply_fail(std::string_view text);
// {"ok": false}: refusals that carry no message.
json reply_fail_silent();

// "Önce giriş yapın.": no account is signed in.
json refuse_signed_out();
// "Zorunlu güncelleme gerekli.": the server demands a newer client.
json refuse_upgrade_required();
// The voice-consent gate said no (it has opened the page's consent dialog).
json refuse_voice_consent();
// A server feature switch turned the feature off: {"ok": false, "killed": true, "error": text}.
json refuse_killed(std::string_view text);
// No browser opened the address: {"ok": false, "error": text, "url": url}, for the page to offer
// the address to copy.
json refuse_link_not_opened(const std::string& url);

}  // namespace qv::main_shell
