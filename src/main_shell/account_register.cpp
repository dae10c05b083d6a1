// The account's life cycle apart from signing in and out: registration, e-mail confirmation,
// the password reset and change, and the two-step deletion. Each method makes one server call
// on the calling thread; the server does the checking. Only a confirmed deletion changes local
// state.
#include <exception>
#include <optional>
#include <string>

#include "common/unicode.h"
#include "main_shell/account_calls.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/bridge_reply.h"

namespace qv::main_shell {
namespace {

using detail::answer_server_call;
using detail::message_or;

// Turns an empty text into nullopt, so the request carries an absent field instead of an empty
// one: "" gives nullopt, "ab" stays "ab".
std::optional<std::string> unless_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// Checks nothing locally: the e-mail, the password and the four flags go out exactly as the page
// gave them, and only the two optional texts are tidied. The header defaults every flag to false,
// so a consent the page leaves out counts as not given.
json DesktopWebViewBridge::register_account(const std::string& email, const std::string& password,
                                            const std::string& nickname, const std::string& referral_code,
                                            bool accept_terms, bool acknowledge_privacy, bool confirm_adult_18,
                                            bool marketing_email_opt_in) {
  relay_kit::RegisterAccountRequest request;
  request.email = email;
  request.password = password;
  request.nickname = unless_empty(py_strip(nickname));
  // Trimming comes before the emptiness test: " ab12 " is sent as "AB12", while a code of blanks
  // alone becomes an absent field.
  request.referral_code = unless_empty(py_upper(py_strip(referral_code)));
  request.accept_terms = accept_terms;
  request.acknowledge_privacy = acknowledge_privacy;
  request.confirm_adult_18 = confirm_adult_18;
  request.marketing_email_opt_in = marketing_email_opt_in;
  // Both hashes are the ones refresh_all last took from the bootstrap; an empty one is left out of
  // the request.
  request.terms_policy_sha256 = unless_empty(terms_policy_sha256.load());
  request.privacy_policy_sha256 = unless_empty(privacy_policy_sha256.load());
  return answer_server_call("Kayıt isteği gönderilemedi.", [&] {
    const json reply = api_bridge->register_account(request);
    // The page gets only the message; any other field of the server's reply is dropped here.
    return reply_ok({{"message", message_or(reply, "Kayıt başarılı.")}});
  });
}

// Needs no session: the token in the argument is all that identifies the account, and it is passed
// on untrimmed.
json DesktopWebViewBridge::verify_email(const std::string& token) {
  return answer_server_call("Doğrulama başarısız.", [&] {
    return reply_ok({{"message", message_or(api_bridge->verify_email(token), "E-posta doğrulandı.")}});
  });
}

json DesktopWebViewBridge::resend_verification(const std::string& email) {
  const std::string address = py_strip(email);
  // Blanks alone count as no address, so they are refused here without a server call.
  if (address.empty()) return reply_fail("Önce kayıtlı e-posta adresinizi girin.");
  return answer_server_call("Doğrulama kodu tekrar gönderilemedi.", [&] {
    const json reply = api_bridge->resend_verification(address);
    return reply_ok({{"message", message_or(reply, "Doğrulama kodu e-postanıza tekrar gönderildi.")}});
  });
}

json DesktopWebViewBridge::request_password_reset(const std::string& email) {
  return answer_server_call("İstek başarısız.", [&] {
    return reply_ok(
        {{"message", message_or(api_bridge->request_password_reset(email), "Sıfırlama talebi gönderildi.")}});
  });
}

// Works while signed out, since the reset token stands in for the session. The stored tokens are
// not touched.
json DesktopWebViewBridge::confirm_password_reset(const std::string& token, const std::string& new_password) {
  return answer_server_call("İşlem başarısız.", [&] {
    const json reply = api_bridge->confirm_password_reset(token, new_password);
    return reply_ok({{"message", message_or(reply, "Parolanız güncellendi.")}});
  });
}

json DesktopWebViewBridge::change_password(const std::string& current_password, const std::string& new_password) {
  // One copy serves both the check and the call, so a sign-out on another thread in between cannot
  // turn the token empty halfway.
  const std::string token = session_token.load();
  if (token.empty()) return refuse_signed_out();
  return answer_server_call("Sunucuya bağlanılamadı.", [&] {
    const json reply = api_bridge->change_password(token, current_password, new_password);
    return reply_ok({{"message", message_or(reply, "Parolanız güncellendi.")}});
  });
}

json DesktopWebViewBridge::request_account_deletion() {
  const std::string token = session_token.load();
  if (token.empty()) return refuse_signed_out();
  return answer_server_call("Hesap silme talebi başlatılamadı.", [&] {
    const json reply = api_bridge->request_account_deletion(token);
    // The page receives the whole reply object, not just a message; a reply of another type
    // becomes an empty object, leaving a plain success. The session stays as it is until the
    // deletion is confirmed.
    return reply_ok(reply.is_object() ? reply : json::object());
  });
}

json DesktopWebViewBridge::confirm_account_deletion(const std::string& confirm_phrase,
                                                    bool cancel_subscription_confirmed) {
  const std::string token = session_token.load();
  if (token.empty()) return refuse_signed_out();
  // Declared outside the try because its message is needed after the clean-up. Both handlers
  // return, so the code below runs only once the server call has succeeded.
  json reply;
  try {
    reply = api_bridge->confirm_account_deletion(token, py_strip(confirm_phrase), cancel_subscription_confirmed);
  } catch (const relay_kit::ApiClientError& exc) {
    return reply_fail(exc.detail());
  } catch (const std::exception&) {
    return reply_fail("Hesap silme işlemi tamamlanamadı.");
  }

  // The account is gone on the server: every clean-up step runs, whatever an earlier one did,
  // so the bridge never stays signed in with a deleted account's token.
  auto guarded = [this](const char* step, auto&& fn) {
    // A failing step is logged under its name and swallowed, so the next one still runs and the
    // final answer stays a success.
    try {
      fn();
    } catch (const std::exception& exc) {
      _log_event(std::string("Hesap silindi; yerel temizlik adımı başarısız (") + step + ", " +
                 detail::error_type_name(exc) + ").");
    } catch (...) {
      _log_event(std::string("Hesap silindi; yerel temizlik adımı başarısız (") + step + ").");
    }
  };
  running.store(false);
  guarded("stop_loopback", [this] { audio_engine->stop_loopback(); });
  // With false the clearing shows no toast, runs no logout script and leaves running, the captures
  // and guest_browsing alone; that is why this method handles the run flag, the loopback and guest
  // mode itself.
  guarded("session", [this] { _clear_local_session_state(false); });
  // Should the clearing have stopped early, the session itself still ends.
  session_token.store("");
  refresh_token.store("");
  guest_browsing.store(false);
  // Comes last so that the page is shown the signed-out state. Building a snapshot can throw on a
  // credential store error, hence the guard.
  guarded("snapshot", [this] { _push_snapshot(); });
  return reply_ok({{"message", message_or(reply, "Hesabınız kalıcı olarak silindi.")}});
}

}  // namespace qv::main_shell
