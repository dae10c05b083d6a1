#pragma once
// The product server's client. Built with the base address only (no I/O until a call); every
// call is one blocking HTTP exchange that answers the reply object or throws ApiClientError
// (server refusal; 426 UpgradeRequiredError, 428 TermsRequiredError) or TransportError. Calls
// given a device identity carry its signed headers over the exact path and body sent. The
// object holds no mutable state, so any thread may call it, also several at once.
// Routes and bodies: docs/SERVER_API.md.
#include <memory>
#include <optional>
#include <string>

#include "common/http.h"
#include "common/py_value.h"
#include "hardware_identity/device_identity.h"
#include "relay_kit/errors.h"
#include "relay_kit/version_policy.h"

namespace qv::relay_kit {

using DeviceIdentityPtr = std::shared_ptr<const hardware_identity::ClientDeviceIdentity>;

// Seconds a call may take to connect, or stay silent while reading.
struct ServerTimeouts {
  double call_s = 10.0;
  double speech_s = 30.0;  // translation and speech synthesis
};

struct RegisterAccountRequest {
  std::string email;
  std::string password;
  std::optional<std::string> nickname;
  std::optional<std::string> referral_code;
  bool accept_terms = false;
  bool acknowledge_privacy = false;
  bool confirm_adult_18 = false;
  bool marketing_email_opt_in = false;
  std::optional<std::string> terms_policy_sha256;
  std::optional<std::string> privacy_policy_sha256;
};

struct ConsentRecord {
  std::string policy_version;
  std::optional<std::string> policy_text_sha256;
  std::string app_version;
  std::optional<std::string> consent_ui_context;
  std::string device_id;
  DeviceIdentityPtr identity;  // null: sent unsigned
};

struct CloudTranslateRequest {
  std::string text;  // empty for audio
  std::string source_lang;
  std::string target_lang;
  std::optional<std::string> audio_bytes;  // WAV bytes
  std::string profanity_mode = "mask";
  std::string game_profile;
};

class ClientApiBridge {
 public:
  explicit ClientApiBridge(const std::string& base_address, std::string app_version = CLIENT_APP_VERSION,
                           ServerTimeouts timeouts = {});

  // The base address, trimmed, without a trailing "/".
  const std::string& server_url() const { return server_url_; }
  const std::string& app_version() const { return app_version_; }

  json get_bootstrap() const;
  json get_session_context(const std::string& token) const;
  // Both answer session_token and refresh_token (non-empty, else TransportError BadReply) and user.
  json login(const std::string& email, const std::string& password) const;
  json refresh_session(const std::string& refresh_token) const;
  void logout(const std::string& token) const;
  // The browser's start address for a Google sign-in; made locally, nothing is sent.
  std::string google_oauth_start_url(const std::string& flow_id, const std::string& flow_challenge) const;
  json poll_google_oauth(const std::string& flow_id, const std::string& flow_verifier) const;

  json register_account(const RegisterAccountRequest& request) const;
  json verify_email(const std::string& token) const;
  json resend_verification(const std::string& email) const;
  json request_password_reset(const std::string& email) const;
  json confirm_password_reset(const std::string& token, const std::string& new_password) const;
  json change_password(const std::string& token, const std::string& current_password,
                       const std::string& new_password) const;
  json request_account_deletion(const std::string& token) const;
  json confirm_account_deletion(const std::string& token, const std::string& confirm_phrase,
                                bool cancel_subscription_confirmed = false) const;

  json record_consent(const std::string& token, const std::string& feature_key, const std::string& action,
                      const ConsentRecord& record) const;
  json enroll_device(const std::string& token, const DeviceIdentityPtr& identity, const std::string& label) const;
  json get_referral_summary(const std::string& token) const;

  json create_support_ticket(const std::string& token, const std::string& category, const std::string& subject,
                             const std::string& message) const;
  json reply_support_ticket(const std::string& token, const std::string& ticket_id, const std::string& message) const;
  json list_support_tickets(const std::string& token) const;

  // Answers transcript, translated_text and, when the server sends them, stt_meta and
  // remaining_speech_seconds.
  json translate_cloud_pro(const DeviceIdentityPtr& identity, const std::string& token,
                           const CloudTranslateRequest& request) const;
  // MP3 bytes.
  std::string synthesize_cloud_tts(const DeviceIdentityPtr& identity, const std::string& token,
                                   const std::string& text, const std::string& lang_code,
                                   const std::string& voice_gender = "auto") const;

  // The server's error text of a refusal: its JSON `detail` (or `message`), else `fallback`.
  static std::string _extract_error_detail(const qv::http::Response& response, const std::string& fallback);

 private:
  // `route` lies below the base address and starts with "/"; `token` null or empty: no
  // Authorization header; `identity` null or empty: unsigned.
  json get(const std::string& route, const std::string* token) const;
  json post(const std::string& route, const std::string* token, json body, const DeviceIdentityPtr* identity = nullptr,
            bool speech = false, bool empty_reply_ok = false) const;
  json send(const char* method, const std::string& route, const std::string* token, const std::optional<json>& body,
            const DeviceIdentityPtr* identity, double timeout_s, bool empty_reply_ok) const;

  std::string server_url_;
  std::string base_path_;  // path part of the base address ("" or "/prefix")
  std::string app_version_;
  ServerTimeouts timeouts_;
  std::string refused_reason_;  // non-empty: the base address may not carry credentials
};

}  // namespace qv::relay_kit
