// Every server call against a fuzzed status, type and body: a reply object or a server-client
// error, and no error text holding the token or password that was sent.
#include <functional>

#include "fuzz/fuzz_check.h"
#include "fuzz/server_reply.h"
#include "relay_kit/api_bridge.h"
#include "support/fake_dpapi.h"

namespace {

namespace rk = qv::relay_kit;
using qv::json;

// The four values differ and none contains another, so a hit in an error text points to one
// argument. Calls that take some other credential are handed one of these too, which puts them
// under the same search.
const std::string kToken = "tok-4f1c9e77d2";
const std::string kRefresh = "ref-88ab01c3e5";
const std::string kPassword = "pw-Zq81!xw";
const std::string kNewPassword = "pw-new-Lm3$";

// Each secret is judged on its own: if the body holds the token, only the token is skipped and the
// other three are still searched for.
void check_clean(const std::string& text, const std::string& body) {
  for (const std::string* secret : {&kToken, &kRefresh, &kPassword, &kNewPassword}) {
    // A server that echoes a secret in its own error text is not the client leaking it.
    if (body.find(*secret) != std::string::npos) continue;
    qv::fuzz::check(text.find(*secret) == std::string::npos, "secret in error text", text);
  }
}

// One identity for the signed calls, made once under an in-memory DPAPI key.
const rk::DeviceIdentityPtr& identity() {
  // The fake key must be in place before the identity is loaded or created, so it is declared
  // first. Being static, it also outlives the identity.
  static qv::test::ScopedFakeDpapi dpapi;
  static const rk::DeviceIdentityPtr id =
      qv::hardware_identity::load_or_create_device_identity((qv::fuzz::scratch_dir() / "identity").string());
  return id;
}

using Call = std::function<void(const rk::ClientApiBridge&)>;

// The dump is an argument, so it is built even when the check passes.
void reply(const json& v) { qv::fuzz::check(v.is_object(), "reply is an object", v.dump().substr(0, 200)); }

const std::vector<Call>& calls() {
  // The order is part of the input format, as the first byte picks an entry by its remainder. With
  // these 22 entries, byte 25 gives 3, the session refresh. Inserting or removing an entry changes
  // which call a stored input reaches.
  static const std::vector<Call> all = {
      [](const rk::ClientApiBridge& b) { reply(b.get_bootstrap()); },
      [](const rk::ClientApiBridge& b) { reply(b.get_session_context(kToken)); },
      [](const rk::ClientApiBridge& b) { reply(b.login("oyuncu@example.com", kPassword)); },
      [](const rk::ClientApiBridge& b) { reply(b.refresh_session(kRefresh)); },
      [](const rk::ClientApiBridge& b) { b.logout(kToken); },
      [](const rk::ClientApiBridge& b) { reply(b.poll_google_oauth("flow-1", kPassword)); },
      [](const rk::ClientApiBridge& b) {
        rk::RegisterAccountRequest r;
        r.email = "oyuncu@example.com";
        r.password = kPassword;
        r.accept_terms = r.acknowledge_privacy = r.confirm_adult_18 = true;
        reply(b.register_account(r));
      },
      [](const rk::ClientApiBridge& b) { reply(b.verify_email(kToken)); },
      [](const rk::ClientApiBridge& b) { reply(b.resend_verification("oyuncu@example.com")); },
      [](const rk::ClientApiBridge& b) { reply(b.request_password_reset("oyuncu@example.com")); },
      [](const rk::ClientApiBridge& b) { reply(b.confirm_password_reset(kToken, kNewPassword)); },
      [](const rk::ClientApiBridge& b) { reply(b.change_password(kToken, kPassword, kNewPassword)); },
      [](const rk::ClientApiBridge& b) { reply(b.request_account_deletion(kToken)); },
      [](const rk::ClientApiBridge& b) { reply(b.confirm_account_deletion(kToken, "HESABIMI SIL", true)); },
      [](const rk::ClientApiBridge& b) {
        rk::ConsentRecord rec{"v2.5", std::nullopt, "1.2.0", std::nullopt, "dev-1", nullptr};
        reply(b.record_consent(kToken, "TERMS_KVKK", "ACCEPTED", rec));
      },
      [](const rk::ClientApiBridge& b) { reply(b.enroll_device(kToken, identity(), "QV WebView2")); },
      [](const rk::ClientApiBridge& b) { reply(b.get_referral_summary(kToken)); },
      [](const rk::ClientApiBridge& b) { reply(b.create_support_ticket(kToken, "bug", "Ses yok", "Mikrofon")); },
      [](const rk::ClientApiBridge& b) { reply(b.reply_support_ticket(kToken, "t-1", "Hala yok")); },
      [](const rk::ClientApiBridge& b) { reply(b.list_support_tickets(kToken)); },
      [](const rk::ClientApiBridge& b) {
        rk::CloudTranslateRequest r{"arkanda", "tr", "en", std::nullopt, "mask", "Valorant"};
        reply(b.translate_cloud_pro(identity(), kToken, r));
      },
      [](const rk::ClientApiBridge& b) { b.synthesize_cloud_tts(identity(), kToken, "behind you", "en"); },
  };
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Comes before the size check and the fake server's route, so the identity exists from the first
  // input on, even an empty one.
  identity();
  if (size == 0) return 0;
  const size_t which = data[0] % calls().size();
  ++data;
  --size;
  qv::fuzz::FuzzedReplies server;
  // Consumes the next two bytes as status and type. Input 03 0f 00 refreshes the session with
  // status 0, which makes the send throw a transport error. With nothing left, both choices are 0:
  // status 200, JSON type, empty body.
  server.take(data, size);
  // Declared after the server it points to, so the route is undone before the server goes away.
  qv::http::ScopedTransportOverride route(server);
  const rk::ClientApiBridge bridge("https://api.example.test");
  try {
    calls()[which](bridge);
  } catch (const rk::ApiClientError& e) {
    // Only the two client error types are caught; any other exception escapes and ends the run as
    // a failure. The message and the detail are separate texts, so both are searched.
    check_clean(e.what(), server.body);
    check_clean(e.detail(), server.body);
  } catch (const rk::TransportError& e) {
    check_clean(e.what(), server.body);
  }
  return 0;
}
