#pragma once
// A fake of the product's server for tests, on 127.0.0.1 over HTTP or HTTPS (FakeHttpServer).
// It keeps the state each route needs: accounts, sessions, refresh tokens, Google sign-in flows
// (S256 checked), enrolled devices (a device bound to another account answers 409), consents
// (201), referral codes and support tickets. Requests that carry device proof headers are checked
// with its own Ed25519 code against the enrolled key (or, for enrolment, the key sent): a bad
// proof, a time stamp more than 300 s away or a reused nonce answers 401. Any route can be made
// to fail (status and body, delay, dropped connection). Routes: docs/SERVER_API.md.
#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_http_server.h"

namespace qv::test {

class FakeProductServer {
 public:
  using json = nlohmann::ordered_json;

  struct Fault {
    int status = 0;           // 0: answer normally after the delay
    std::string body;         // sent with `status`
    std::string content_type = "application/json";
    double delay_s = 0;       // before answering
    bool drop_connection = false;  // close the connection without a complete answer
    int times = -1;           // how many requests it hits; -1: all
    int skip = 0;             // requests let through before it starts to hit
  };

  struct Device {
    std::string public_key_raw;
    std::string user_email;
    std::string label;
    std::string status = "ACTIVE";  // as the enrolment answered it
  };

  explicit FakeProductServer(FakeHttpServer::Scheme scheme = FakeHttpServer::Scheme::http);
  ~FakeProductServer();

  std::string base_url() const { return http_.url(""); }
  FakeHttpServer& http() { return http_; }

  // Accounts. The user id is "u" + a running number; verification and reset codes are fixed
  // per account ("verify-<email>", "reset-<email>").
  void add_user(const std::string& email, const std::string& password, const std::string& nickname = "");
  // A session as a sign-in would open it: {session_token, refresh_token}.
  std::pair<std::string, std::string> open_session(const std::string& email);
  void revoke_session(const std::string& session_token);
  // Marks a Google flow as signed in by `email` (the browser step).
  void complete_google_flow(const std::string& flow_id, const std::string& email);

  void set_bootstrap(json bootstrap);
  // Extra members merged into every session context.
  void set_session_extras(json extras);
  // Client versions below it answer 426 on every route.
  void set_minimum_client_version(const std::string& version);
  // The translation route's answer (transcript and translated_text are filled in when missing).
  void set_translation_reply(json reply);
  void set_tts_audio(std::string mp3_bytes);
  // Per-request answers, taking precedence over the fixed ones: a queued answer serves one
  // request (oldest first); else the callback, given the request's JSON body, answers. The
  // callbacks run on the server's threads, outside its lock.
  using TranslationReplyFn = std::function<json(const json& request)>;
  using TtsAudioFn = std::function<std::string(const json& request)>;
  void queue_translation_reply(json reply);
  void set_translation_reply_with(TranslationReplyFn fn);
  void queue_tts_audio(std::string mp3_bytes);
  void set_tts_audio_with(TtsAudioFn fn);
  // Proof headers become mandatory on the translation and speech routes.
  void require_device_proof(bool on);

  // --- Enrolment status and consent signing --------------------------------------------------
  // The status the enrolment answers (and records the device with); "ACTIVE" by default.
  void set_enrolment_status(const std::string& status);
  // Off by default. On: an unsigned consent is accepted only for a device_id recorded
  // "PENDING", a signed one only from a device recorded "ACTIVE"; others answer 401.
  void strict_consent_signing(bool on);

  void fail(const std::string& path, Fault fault);
  void clear_faults();

  std::vector<RecordedRequest> requests() const { return http_.requests(); }
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  std::optional<Device> device(const std::string& device_id) const;
  std::vector<json> consents() const;
  // Every session and refresh token it has handed out, revoked ones included.
  std::vector<std::string> issued_tokens() const;
  std::string password_of(const std::string& email) const;
  bool user_exists(const std::string& email) const;
  // Emails of accounts whose deletion was confirmed.
  std::vector<std::string> deleted_users() const;

 private:
  struct User {
    std::string id, email, password, nickname, referral_code;
    bool verified = false;
    bool deletion_requested = false;
  };

  void route(const std::string& method, const std::string& path,
             std::function<void(const RecordedRequest&, httplib::Response&)> fn);
  bool apply_fault(const std::string& path, httplib::Response& res);
  // The signed-in user's email, or "" after answering 401.
  std::string authed(const RecordedRequest& req, httplib::Response& res);
  // True when the proof checks (or is absent and allowed); else the refusal is already written.
  bool check_proof(const RecordedRequest& req, httplib::Response& res, const std::string* enrol_key_b64u,
                   bool required);
  // A paid call: signed in, with a device proof when the server asks for one; false once refused.
  bool authed_with_proof(const RecordedRequest& req, httplib::Response& res);
  void install_routes();

  mutable std::mutex mutex_;
  std::map<std::string, User> users_;
  std::map<std::string, std::string> sessions_;  // session token -> email
  std::map<std::string, std::string> refresh_;   // refresh token -> email
  std::map<std::string, std::string> flows_;     // flow id -> code challenge
  std::map<std::string, std::string> flow_done_; // flow id -> email
  std::map<std::string, Device> devices_;
  std::set<std::string> nonces_;
  std::vector<json> consents_;
  std::vector<json> tickets_;
  std::vector<std::string> deleted_;
  std::vector<std::string> issued_;
  std::map<std::string, Fault> faults_;
  json bootstrap_;
  json session_extras_ = json::object();
  json translation_reply_ = json::object();
  std::string tts_audio_ = "ID3 fake-mp3";
  std::deque<json> translation_queue_;
  std::deque<std::string> tts_queue_;
  TranslationReplyFn translation_fn_;
  TtsAudioFn tts_fn_;
  std::string minimum_version_;
  bool proof_required_ = false;
  std::string enrolment_status_ = "ACTIVE";
  bool strict_consent_ = false;
  int next_id_ = 1;
  // Last, so it stops (and its handlers end) before the state they use goes away.
  FakeHttpServer http_;
};

// Ed25519 check of a device proof, independent of the client's code: the canonical text is
// rebuilt from the parts. `public_key_b64u` is the raw 32-byte key in base64url.
bool verify_device_proof(const std::string& public_key_b64u, const std::string& method, const std::string& path,
                         const std::string& body, const std::string& timestamp, const std::string& device_id,
                         const std::string& nonce, const std::string& proof_b64u);
std::string fake_b64url_decode(const std::string& text);
std::string fake_sha256_hex(const std::string& data);
std::string fake_b64url_encode(const std::string& data);

}  // namespace qv::test
