/*
 * Turns account, consent, device, support and cloud speech operations into JSON requests and
 * returns the parsed reply. The constructor normalises the base address once and records why it is
 * unusable, if it is; nothing is thrown until a request is attempted. Operations that contact the
 * server build a body and pass through get or post into send, which adds headers, signs, transmits
 * and turns failures into exceptions. Replies that must carry tokens or audio get a further check
 * afterwards. The members are set at construction and only read by the calls, so requests need no
 * particular order among themselves.
 */
#include "relay_kit/api_bridge.h"

#include <algorithm>

#include "common/crypto.h"
#include "common/json_parse.h"
#include "common/json_text.h"

namespace qv::relay_kit {
namespace {

// The range from tab to carriage return also covers line feed, vertical tab and form feed. Plain
// comparisons avoid the locale and the undefined result std::isspace has for negative chars.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Works on the half-open range [b, e). For all-blank input the first loop brings b up to e, the
// second stops at once, and the result is empty.
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Adding 32 maps 'A' (65) to 'a' (97). Other bytes, including those of UTF-8 sequences, stay as
// they are.
std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return s;
}

// Decides from the text alone, with no name lookup. Both spellings of the IPv6 loopback are
// listed, so the answer does not depend on whether the brackets were kept.
bool is_loopback_host(std::string host) {
  host = lower_ascii(host);
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  if (host.rfind("127.", 0) != 0) return false;
  return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Reads the base address as the transport will; sets `why` when calls must not go there. A query
// or fragment anywhere would swallow the routes appended to it, so neither is allowed.
void inspect_base(const std::string& url, std::string& base_path, std::string& why) {
  // The checks run in order and the first failure sets the reason. An empty `why` on return means
  // the address is accepted.
  const auto parts = qv::http::url_parts(url);
  if (!parts) {
    why = "the server address is not a valid absolute address";
    return;
  }
  if (parts->query || parts->fragment) {
    why = "the server address may not carry a query or a fragment";
    return;
  }
  if (parts->credentials) {
    why = "the server address may not carry credentials";
    return;
  }
  // A lone "/" becomes empty because routes bring their own leading slash. A base path of "/relay"
  // is kept, so a signed path reads "/relay/api/v2/tts".
  base_path = parts->path == "/" ? "" : parts->path;
  if (parts->scheme == "https") return;
  if (parts->scheme == "http") {
    // Passwords and tokens travel in these calls: plain http only to a local server.
    if (!is_loopback_host(parts->host)) why = "plain http is allowed only to a local server";
  } else {
    why = "the server address must use https";
  }
}

// Strings come back without JSON quotes, null and absent members as empty text, and other values
// as their JSON form, so true gives "true".
std::string text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

// Lets callers look up keys without checking first: a non-object or a missing key yields one
// shared null. The result is a reference, so `obj` must outlive it; do not pass a temporary.
const json& member(const json& obj, const char* key) {
  static const json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// Called after a sign-in or refresh so that a 2xx reply lacking either token fails here, not later
// when the token is used.
void require_tokens(const json& reply, const std::string& what) {
  for (const char* k : {"session_token", "refresh_token"}) {
    const json& v = member(reply, k);
    if (!v.is_string() || v.get_ref<const std::string&>().empty()) {
      throw TransportError(TransportError::Kind::BadReply, what + ": the reply holds no " + k);
    }
  }
}

// Keeps the unreserved URL characters and writes each other byte as % and two hex digits, so "a
// b&c" becomes "a%20b%26c". Encoding goes byte by byte, which suits UTF-8.
std::string percent_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would make c >> 4 a negative index into the digit
  // table.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

ClientApiBridge::ClientApiBridge(const std::string& base_address, std::string app_version, ServerTimeouts timeouts)
    : app_version_(std::move(app_version)), timeouts_(timeouts) {
  server_url_ = trim(base_address);
  while (!server_url_.empty() && server_url_.back() == '/') server_url_.pop_back();
  // Must see the already shortened address, so that the path used for signing matches the one in
  // the request URL.
  inspect_base(server_url_, base_path_, refused_reason_);
}

// Looks for readable text under "detail", then "message", and takes the first usable one. A body
// that is not JSON, or holds neither, gives the caller's fallback, so a parse failure never hides
// the HTTP status.
std::string ClientApiBridge::_extract_error_detail(const qv::http::Response& response, const std::string& fallback) {
  json body;
  try {
    body = qv::parse_json(response.body);
  } catch (const std::exception&) {
    return fallback;
  }
  for (const char* key : {"detail", "message"}) {
    const json& v = member(body, key);
    // Trimming is only for the blank test; the text is returned with its own spacing.
    if (v.is_string() && !trim(v.get<std::string>()).empty()) return v.get<std::string>();
    // Validation refusals list their problems: [{"msg": ...}, ...].
    if (v.is_array()) {
      // Entries without a non-empty "msg" string are skipped: messages "a" and "b" give "a; b". If
      // none qualifies, the search moves on to the next key.
      std::string joined;
      for (const auto& item : v) {
        const json& msg = member(item, "msg");
        if (msg.is_string() && !msg.get_ref<const std::string&>().empty()) {
          if (!joined.empty()) joined += "; ";
          joined += msg.get<std::string>();
        }
      }
      if (!joined.empty()) return joined;
    }
  }
  return fallback;
}

// Sends neither body nor device proof, uses the ordinary time limit and treats an empty reply as
// an error.
json ClientApiBridge::get(const std::string& route, const std::string* token) const {
  return send("GET", route, token, std::nullopt, nullptr, timeouts_.call_s, false);
}

// A body always goes along, even if it is an empty object. `speech` only selects the
// longer-running calls' own time limit; it changes nothing in the request.
json ClientApiBridge::post(const std::string& route, const std::string* token, json body,
                           const DeviceIdentityPtr* identity, bool speech, bool empty_reply_ok) const {
  return send("POST", route, token, std::move(body), identity, speech ? timeouts_.speech_s : timeouts_.call_s,
              empty_reply_ok);
}

// The steps depend on each other: the address is checked before anything is built, the body is
// serialised before it is signed, and the status is judged before the reply is parsed. Returns a
// JSON object or throws.
json ClientApiBridge::send(const char* method, const std::string& route, const std::string* token,
                           const std::optional<json>& body, const DeviceIdentityPtr* identity, double timeout_s,
                           bool empty_reply_ok) const {
  struct {
    const char* method;
    const std::string& route;
    const std::string* token;
    const std::optional<json>& body;
    const DeviceIdentityPtr* identity;
    double timeout_s;
    bool empty_reply_ok;
  } c{method, route, token, body, identity, timeout_s, empty_reply_ok};
  // Prefix for transport errors. It names the method and route but leaves out the token and the
  // body, so passwords do not reach the message.
  const std::string what = std::string(c.method) + " " + c.route;
  // An address refused at construction stops the call here, before credentials are put into a
  // request.
  if (!refused_reason_.empty()) {
    throw TransportError(TransportError::Kind::ConnectionError, what + " not sent: " + refused_reason_);
  }
  qv::http::Request req;
  req.method = c.method;
  req.url = server_url_ + c.route;
  req.timeout_s = c.timeout_s;
  // A 3xx answer comes back as it is and falls into the non-2xx branch below. Following it would
  // repeat the token elsewhere, under a proof made for the original path.
  req.follow_redirects = false;
  req.headers = {{"Accept", "application/json"},
                 {"User-Agent", "QVParlivo/" + app_version_},
                 {"X-Client-Version", app_version_}};
  // A null token and an empty one both send the request without an Authorization header.
  if (c.token != nullptr && !c.token->empty()) req.headers.emplace_back("Authorization", "Bearer " + *c.token);
  std::string body_text;
  if (c.body) {
    // Serialised once and kept, because a second serialisation would have to match byte for byte
    // for the signature to hold.
    body_text = qv::json_text(*c.body);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  // Two levels can be null: the pointer, when a call takes no identity, and the shared identity
  // itself. Either way the request goes out without proof headers.
  if (c.identity != nullptr && *c.identity) {
    // The proof covers the path exactly as the server sees it and the exact body bytes sent.
    std::string path = base_path_ + c.route;
    // The proof leaves out the query: "/relay/api/v2/x?y=1" is signed as "/relay/api/v2/x".
    if (size_t q = path.find('?'); q != std::string::npos) path.resize(q);
    for (auto& h : (*c.identity)->sign_request_headers(c.method, path, body_text)) req.headers.push_back(std::move(h));
  }
  if (c.body) req.body = std::move(body_text);  // signed above; a speech body is large

  qv::http::Response resp;
  try {
    resp = qv::http::send(req);
  } catch (const qv::http::HttpTransportError& e) {
    using HttpKind = qv::http::TransportErrorKind;
    // An oversized reply counts as a bad reply because the server did answer. Both kinds of expiry
    // become Timeout, and the remaining kinds are connection errors.
    auto kind = e.kind() == HttpKind::timeout || e.kind() == HttpKind::deadline ? TransportError::Kind::Timeout
                : e.kind() == HttpKind::too_large                               ? TransportError::Kind::BadReply
                                                                                : TransportError::Kind::ConnectionError;
    throw TransportError(kind, what + " failed: " + e.what());
  }

  const int status = resp.status_code;
  if (status < 200 || status >= 300) {
    std::string detail = _extract_error_detail(resp, "Sunucu hatası (HTTP " + std::to_string(status) + ").");
    // These two statuses get their own exception types, so callers can tell a required upgrade or
    // terms acceptance from other refusals without comparing codes.
    if (status == 426) throw UpgradeRequiredError(detail);
    if (status == 428) throw TermsRequiredError(detail);
    throw ApiClientError(status, detail);
  }
  // Only a caller that opted in gets an empty object for a blank body; for the others a blank body
  // goes on to the parser.
  if (c.empty_reply_ok && trim(resp.body).empty()) return json::object();
  json reply;
  try {
    reply = qv::parse_json(resp.body);
  } catch (const std::exception&) {
    throw TransportError(TransportError::Kind::BadReply, what + ": the reply is not JSON (HTTP " + std::to_string(status) + ")");
  }
  // Arrays and bare values are valid JSON but are refused, so callers can rely on having an
  // object.
  if (!reply.is_object()) {
    throw TransportError(TransportError::Kind::BadReply, what + ": the reply is not a JSON object");
  }
  return reply;
}

json ClientApiBridge::get_bootstrap() const { return get("/api/v2/bootstrap", nullptr); }

json ClientApiBridge::get_session_context(const std::string& token) const {
  return get("/api/v2/session/context", &token);
}

json ClientApiBridge::login(const std::string& email, const std::string& password) const {
  json reply = post("/api/v2/auth/login", nullptr, json{{"email", email}, {"password", password}});
  require_tokens(reply, "login");
  return reply;
}

// The refresh token goes in the body with no Authorization header, so this works once the session
// token has expired. The reply must bring both tokens again.
json ClientApiBridge::refresh_session(const std::string& refresh_token) const {
  json reply = post("/api/v2/auth/refresh", nullptr, json{{"refresh_token", refresh_token}});
  require_tokens(reply, "refresh");
  return reply;
}

// The reply is discarded and may be blank, but transport failures and refusals still throw.
void ClientApiBridge::logout(const std::string& token) const {
  post("/api/v2/auth/logout", &token, json::object(), nullptr, false, true);
}

// Only builds the address and sends nothing. Both values are encoded so that an '&' or '=' inside
// them cannot start another parameter. S256 is the PKCE method in which the challenge is the
// base64url SHA-256 of the verifier; poll_google_oauth later sends that verifier.
std::string ClientApiBridge::google_oauth_start_url(const std::string& flow_id, const std::string& flow_challenge) const {
  return server_url_ + "/api/v2/auth/google/start?flow_id=" + percent_encode(flow_id) +
         "&code_challenge=" + percent_encode(flow_challenge) + "&code_challenge_method=S256";
}

json ClientApiBridge::poll_google_oauth(const std::string& flow_id, const std::string& flow_verifier) const {
  json reply = post("/api/v2/auth/google/poll", nullptr, json{{"flow_id", flow_id}, {"flow_verifier", flow_verifier}});
  // Tokens are demanded only once the status is "ok". Any other status, or none, is returned for
  // the caller to interpret.
  if (text_of(member(reply, "status")) == "ok") require_tokens(reply, "google sign-in");
  return reply;
}

json ClientApiBridge::register_account(const RegisterAccountRequest& r) const {
  json body = {{"email", r.email}, {"password", r.password}};
  // Absent optional values are left out of the body instead of being sent as null. The acceptance
  // flags below are always present, even when false.
  if (r.nickname) body["nickname"] = *r.nickname;
  if (r.referral_code) body["referral_code"] = *r.referral_code;
  body["accept_terms"] = r.accept_terms;
  body["acknowledge_privacy"] = r.acknowledge_privacy;
  body["confirm_adult_18"] = r.confirm_adult_18;
  body["marketing_email_opt_in"] = r.marketing_email_opt_in;
  if (r.terms_policy_sha256) body["terms_policy_sha256"] = *r.terms_policy_sha256;
  if (r.privacy_policy_sha256) body["privacy_policy_sha256"] = *r.privacy_policy_sha256;
  return post("/api/v2/auth/register", nullptr, std::move(body));
}

// This token is the subject of the request, so it goes in the body and not in the Authorization
// header; confirm_password_reset does the same.
json ClientApiBridge::verify_email(const std::string& token) const {
  return post("/api/v2/auth/verify-email", nullptr, json{{"token", token}});
}

json ClientApiBridge::resend_verification(const std::string& email) const {
  return post("/api/v2/auth/resend-verification", nullptr, json{{"email", email}});
}

json ClientApiBridge::request_password_reset(const std::string& email) const {
  return post("/api/v2/auth/password-reset/request", nullptr, json{{"email", email}});
}

json ClientApiBridge::confirm_password_reset(const std::string& token, const std::string& new_password) const {
  return post("/api/v2/auth/password-reset/confirm", nullptr, json{{"token", token}, {"new_password", new_password}});
}

// Needs both the bearer token and the current password, unlike the reset route, which works
// without a session.
json ClientApiBridge::change_password(const std::string& token, const std::string& current_password,
                                      const std::string& new_password) const {
  return post("/api/v2/account/password", &token, json{{"current_password", current_password}, {"new_password", new_password}});
}

json ClientApiBridge::request_account_deletion(const std::string& token) const {
  return post("/api/v2/account/deletion/request", &token, json::object());
}

json ClientApiBridge::confirm_account_deletion(const std::string& token, const std::string& confirm_phrase,
                                               bool cancel_subscription_confirmed) const {
  return post("/api/v2/account/deletion/confirm", &token, json{{"confirm_phrase", confirm_phrase},
                            {"cancel_subscription_confirmed", cancel_subscription_confirmed}});
}

json ClientApiBridge::record_consent(const std::string& token, const std::string& feature_key, const std::string& action,
                                     const ConsentRecord& r) const {
  json body = {{"feature_key", feature_key}, {"action", action}, {"policy_version", r.policy_version}};
  if (r.policy_text_sha256) body["policy_text_sha256"] = *r.policy_text_sha256;
  body["app_version"] = r.app_version;
  if (r.consent_ui_context) body["consent_ui_context"] = *r.consent_ui_context;
  body["device_id"] = r.device_id;
  // The address of r.identity is passed whether or not it holds a device; send signs only when it
  // does.
  return post("/api/v2/consent", &token, std::move(body), &r.identity);
}

json ClientApiBridge::enroll_device(const std::string& token, const DeviceIdentityPtr& identity, const std::string& label) const {
  // Checked first because the body below dereferences the identity, and because send would
  // otherwise quietly leave out the proof.
  if (!identity) throw std::invalid_argument("enroll_device needs a device identity");
  json body = {{"device_id", identity->device_id()},
               {"public_key", identity->public_key_b64u()},
               {"key_thumbprint", identity->key_thumbprint()},
               {"label", label}};
  // Signed with the identity being enrolled, so the proof headers accompany the public key they
  // belong to.
  return post("/api/v2/devices/enroll", &token, std::move(body), &identity);
}

json ClientApiBridge::get_referral_summary(const std::string& token) const {
  return get("/api/v2/referral/summary", &token);
}

json ClientApiBridge::create_support_ticket(const std::string& token, const std::string& category,
                                            const std::string& subject, const std::string& message) const {
  return post("/api/v2/support/tickets", &token, json{{"category", category}, {"subject", subject}, {"message", message}});
}

json ClientApiBridge::reply_support_ticket(const std::string& token, const std::string& ticket_id,
                                           const std::string& message) const {
  // The ticket id travels in the body, never spliced into the path.
  return post("/api/v2/support/tickets/reply", &token, json{{"ticket_id", ticket_id}, {"message", message}});
}

json ClientApiBridge::list_support_tickets(const std::string& token) const {
  return get("/api/v2/support/tickets", &token);
}

json ClientApiBridge::translate_cloud_pro(const DeviceIdentityPtr& identity, const std::string& token,
                                          const CloudTranslateRequest& r) const {
  json body = {{"text", r.text}, {"source_lang", r.source_lang}, {"target_lang", r.target_lang}};
  if (r.audio_bytes) {
    // Base64 turns every 3 bytes into 4 characters, so 300,000 bytes of audio become 400,000
    // characters. With no audio, both audio fields are left out and the text goes alone.
    body["audio_b64"] = qv::base64_encode(*r.audio_bytes);
    body["audio_format"] = "wav";
  }
  body["profanity_mode"] = r.profanity_mode;
  body["game_profile"] = r.game_profile;
  // Uses the speech time limit even when only text is sent.
  return post("/api/v2/translate", &token, std::move(body), &identity, true);
}

std::string ClientApiBridge::synthesize_cloud_tts(const DeviceIdentityPtr& identity, const std::string& token,
                                                  const std::string& text, const std::string& lang_code,
                                                  const std::string& voice_gender) const {
  json reply = post("/api/v2/tts", &token, json{{"text", text}, {"lang_code", lang_code}, {"voice_gender", voice_gender}}, &identity, true);
  const json& b64 = member(reply, "audio_b64");
  std::string audio;
  // A missing field, a non-string value and undecodable text all leave `audio` empty, so the
  // single check below turns each of them into the same BadReply. The caller never receives an
  // empty result.
  if (b64.is_string()) {
    try {
      audio = qv::base64_decode(b64.get_ref<const std::string&>());
    } catch (const std::invalid_argument&) {
      audio.clear();
    }
  }
  if (audio.empty()) throw TransportError(TransportError::Kind::BadReply, "POST /api/v2/tts: the reply holds no audio");
  return audio;
}

}  // namespace qv::relay_kit
