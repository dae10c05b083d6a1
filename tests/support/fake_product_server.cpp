/*
 * Answers the product's HTTP API in-process for tests, with accounts, tokens, devices, consents
 * and tickets kept in memory. The constructor registers the handlers through route(), which runs a
 * scripted fault and the minimum version check before the handler itself. Handlers that need a
 * user call authed() or authed_with_proof() first, then lock mutex_ and read or change the shared
 * maps. That mutex is not recursive, so a helper that locks it must be called with it free, while
 * the token issuing lambda expects it to be held. Setters may be called between requests and act
 * on the requests that come after.
 */
#include "support/fake_product_server.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace qv::test {
namespace {

using json = nlohmann::ordered_json;

// First line of the text a device signs. Client and server must build the same bytes, so changing
// it makes every proof fail.
constexpr const char* kProofLabel = "QV-DEVICE-PROOF-V1";

// The dump throws on strings that are not valid UTF-8, so scripted text must be UTF-8. A second
// call replaces the earlier body, which the Google poll route relies on.
void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Errors carry their message under "detail". It returns void so that a handler can write the
// refusal and leave in one return statement.
void refuse(httplib::Response& res, int status, const std::string& detail) {
  send_json(res, status, json{{"detail", detail}});
}

// 18 random bytes are a multiple of 3, so they encode to exactly 24 characters after the prefix,
// with no short tail.
std::string random_token(const char* prefix) {
  unsigned char buf[18];
  RAND_bytes(buf, sizeof buf);
  return std::string(prefix) + fake_b64url_encode(std::string(reinterpret_cast<char*>(buf), sizeof buf));
}

// The oldest queued answer, else the callback's (run outside the lock), else the fixed one.
template <class T>
T next_reply(std::mutex& mu, std::deque<T>& queue, const std::function<T(const json&)>& fn, const T& fixed,
             const json& request) {
  // The callback is copied under the lock and called after it is released. It may therefore call
  // the server's own setters, which take the same mutex, and a setter that replaces it meanwhile
  // does not disturb the running call.
  std::function<T(const json&)> call;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!queue.empty()) {
      T v = std::move(queue.front());
      queue.pop_front();
      return v;
    }
    // The fixed reply is copied into the return value while the lock is still held.
    if (!fn) return fixed;
    call = fn;
  }
  return call(request);
}

// Gives nullopt for malformed JSON and also for valid JSON that is not an object, such as [1], so
// callers can look up keys without checking the type again.
std::optional<json> parse_object(const std::string& body) {
  try {
    json j = json::parse(body);
    if (j.is_object()) return j;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// A missing key and a value of another type both read as "", so {"email": 5} is handled like a
// request without an e-mail.
std::string str(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Numeric compare of dotted versions; unparsable parts count as 0.
int compare_versions(const std::string& a, const std::string& b) {
  // Splits at dots: "1.10" gives 1 and 10. The loop condition includes pos == size, so "" gives a
  // single 0 and "1." gives 1 and 0.
  auto parts = [](const std::string& s) {
    std::vector<long> out;
    size_t pos = 0;
    while (pos <= s.size()) {
      size_t dot = s.find('.', pos);
      out.push_back(std::atol(s.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos).c_str()));
      if (dot == std::string::npos) break;
      pos = dot + 1;
    }
    return out;
  };
  auto x = parts(a), y = parts(b);
  // The shorter version is padded with zeros: "1.2" equals "1.2.0", and "1.10" is above "1.9"
  // because 10 > 9 is compared as numbers, not text.
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    long p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

}  // namespace

// URL alphabet, no '=' padding. The result must match what fake_b64url_decode accepts, since
// device keys are stored raw and encoded again for each check.
std::string fake_b64url_encode(const std::string& data) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < data.size(); i += 3) {
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  // One byte left over becomes two characters and two bytes become three, the low bits filled with
  // zeros. "M" (77) gives 77 >> 2 = 19, 'T', then (77 & 3) << 4 = 16, 'Q'.
  if (data.size() - i == 1) {
    uint32_t v = uint8_t(data[i]) << 16;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
  } else if (data.size() - i == 2) {
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
  }
  return out;
}

// Any character outside the alphabet, '=' included, makes the whole result empty. Callers detect
// that by checking the length.
std::string fake_b64url_decode(const std::string& text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return {};  // not base64url: no key
    // Old bits may shift out of the top of acc; only the low bits still waiting matter, and there
    // are at most 12 of them. For "TQ": (19 << 6) | 16 = 1232 with 12 bits, and 1232 >> 4 = 77,
    // 'M'. The 4 bits left at the end are dropped.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Lowercase, 64 characters. The case matters because the digest is part of the signed text in
// verify_device_proof.
std::string fake_sha256_hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Rebuilds the text the device should have signed from the parts of the request and checks the
// Ed25519 signature over it. Every failure, from bad encoding to a wrong signature, is a plain
// false.
bool verify_device_proof(const std::string& public_key_b64u, const std::string& method, const std::string& path,
                         const std::string& body, const std::string& timestamp, const std::string& device_id,
                         const std::string& nonce, const std::string& proof_b64u) {
  std::string key = fake_b64url_decode(public_key_b64u);
  std::string sig = fake_b64url_decode(proof_b64u);
  // A raw Ed25519 key is 32 bytes and a signature 64. Text that failed to decode is empty and
  // stops here, before OpenSSL is told to read 32 bytes from it.
  if (key.size() != 32 || sig.size() != 64) return false;
  std::string m = method;
  // The method is signed in upper case, so "post" and "POST" verify alike.
  for (char& c : m) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Seven parts joined by single newlines, none at the end: label, method, path, hex digest of the
  // body, timestamp, device id, nonce. An empty body still contributes the digest of the empty
  // string.
  std::string text = std::string(kProofLabel) + "\n" + m + "\n" + path + "\n" + fake_sha256_hex(body) + "\n" +
                     timestamp + "\n" + device_id + "\n" + nonce;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), 32),
      &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing. It also has to be
  // verified in one call, not with update and final steps.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL returns 1 only for a match; 0 and negative values mean a mismatch or an error, hence
  // the comparison with 1.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

FakeProductServer::FakeProductServer(FakeHttpServer::Scheme scheme) : http_(scheme) {
  // The terms fields here are also read by the session context route, so both answers agree until
  // a test adds session extras.
  bootstrap_ = json{{"min_client_version", "1.0.0"},
                    {"latest_client_version", "1.0.0"},
                    {"download_url", "https://qv.example/download"},
                    {"discord_invite_url", "https://discord.example/qv"},
                    {"active_terms_version", "v2.5"},
                    {"terms_summary", "İlk kullanım koşulları ve KVKK aydınlatma metni."},
                    {"terms_policy_sha256", std::string(64, 'a')},
                    {"privacy_policy_sha256", std::string(64, 'b')},
                    {"announcements", json::array()},
                    {"feature_kill_switches", json::object()}};
  // The handlers capture this, so the object must stay at the same address for as long as http_
  // serves requests.
  install_routes();
}

FakeProductServer::~FakeProductServer() = default;

// Adding an e-mail that already exists replaces that user, with a new id. The id counter is shared
// with consents and tickets: at 7 the user becomes "u7" with referral code "REFu7", and the next
// ticket would be "t8".
void FakeProductServer::add_user(const std::string& email, const std::string& password, const std::string& nickname) {
  std::lock_guard<std::mutex> lock(mutex_);
  User u;
  u.id = "u" + std::to_string(next_id_++);
  u.email = email;
  u.password = password;
  u.nickname = nickname;
  u.referral_code = "REF" + u.id;
  users_[email] = u;
}

// Signs in without the login route. The user is not checked here, but authed() and the refresh
// route refuse tokens whose e-mail has no user.
std::pair<std::string, std::string> FakeProductServer::open_session(const std::string& email) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string s = random_token("st_"), r = random_token("rt_");
  sessions_[s] = email;
  refresh_[r] = email;
  issued_.push_back(s);
  issued_.push_back(r);
  return {s, r};
}

// Only the session token goes. The refresh token stays valid, so a client can be driven through a
// 401 and a refresh.
void FakeProductServer::revoke_session(const std::string& session_token) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(session_token);
}

// Plays the part of the user finishing sign-in in the browser. It may come before or after the
// start request, since the poll route looks up the flow and its completion separately.
void FakeProductServer::complete_google_flow(const std::string& flow_id, const std::string& email) {
  std::lock_guard<std::mutex> lock(mutex_);
  flow_done_[flow_id] = email;
}

// Must be a JSON object: the session context route reads the terms fields from it with defaults,
// which throws for other types.
void FakeProductServer::set_bootstrap(json bootstrap) {
  std::lock_guard<std::mutex> lock(mutex_);
  bootstrap_ = std::move(bootstrap);
}

// Merged over the top-level fields of the session context. An extra "quota" replaces the whole
// quota object, not single values within it.
void FakeProductServer::set_session_extras(json extras) {
  std::lock_guard<std::mutex> lock(mutex_);
  session_extras_ = std::move(extras);
}

// An empty version switches the check in route() off.
void FakeProductServer::set_minimum_client_version(const std::string& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  minimum_version_ = version;
}

// The lowest in rank: used when nothing is queued and no callback is set. The translate route
// fills in a transcript or translation that is left out.
void FakeProductServer::set_translation_reply(json reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  translation_reply_ = std::move(reply);
}

void FakeProductServer::set_tts_audio(std::string mp3_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  tts_audio_ = std::move(mp3_bytes);
}

void FakeProductServer::queue_translation_reply(json reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  translation_queue_.push_back(std::move(reply));
}

// Queued replies still go first. An empty function brings the fixed reply back.
void FakeProductServer::set_translation_reply_with(TranslationReplyFn fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  translation_fn_ = std::move(fn);
}

void FakeProductServer::queue_tts_audio(std::string mp3_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  tts_queue_.push_back(std::move(mp3_bytes));
}

void FakeProductServer::set_tts_audio_with(TtsAudioFn fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  tts_fn_ = std::move(fn);
}

// When off, requests without proof headers pass, but a request that carries any of them is still
// verified.
void FakeProductServer::require_device_proof(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  proof_required_ = on;
}

// Applies to later enrolments; a device already enrolled keeps its status. Among the routes, only
// strict consent checks read the stored status.
void FakeProductServer::set_enrolment_status(const std::string& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  enrolment_status_ = status;
}

// In strict mode a consent needs an enrolled device whose status fits the way it was sent: signed
// or unsigned.
void FakeProductServer::strict_consent_signing(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  strict_consent_ = on;
}

// One fault per path, and a new one replaces the old with its counters. The HTTP method plays no
// part, so a fault on the tickets path hits both listing and creating.
void FakeProductServer::fail(const std::string& path, Fault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_[path] = std::move(fault);
}

void FakeProductServer::clear_faults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

std::vector<RecordedRequest> FakeProductServer::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : http_.requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Returns a copy, so the caller can keep it while requests go on changing the map.
std::optional<FakeProductServer::Device> FakeProductServer::device(const std::string& device_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = devices_.find(device_id);
  if (it == devices_.end()) return std::nullopt;
  return it->second;
}

// Tokens stay in this list after logout, revocation or rotation, so it holds more than the ones
// that still work.
std::vector<std::string> FakeProductServer::issued_tokens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return issued_;
}

std::vector<nlohmann::ordered_json> FakeProductServer::consents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return consents_;
}

// An unknown user and an empty password look the same here; user_exists() tells them apart.
std::string FakeProductServer::password_of(const std::string& email) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = users_.find(email);
  return it == users_.end() ? std::string() : it->second.password;
}

bool FakeProductServer::user_exists(const std::string& email) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return users_.count(email) > 0;
}

std::vector<std::string> FakeProductServer::deleted_users() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deleted_;
}

// True means the response is finished and the route's handler must not run. With skip 1 and times
// 2, the first request passes, the next two fail and later ones pass again.
bool FakeProductServer::apply_fault(const std::string& path, httplib::Response& res) {
  Fault f;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = faults_.find(path);
    // A count of 0 is used up. A negative count never goes down, so that fault lasts until it is
    // cleared or replaced.
    if (it == faults_.end() || it->second.times == 0) return false;
    if (it->second.skip > 0) {
      --it->second.skip;
      return false;
    }
    // Copied so that the delay below runs without the lock and other requests are not held up by
    // it.
    f = it->second;
    if (it->second.times > 0) --it->second.times;
  }
  if (f.delay_s > 0) http_.stall(f.delay_s);
  if (f.drop_connection) {
    // Head promises a body the provider never gives: the connection closes mid-answer.
    res.status = 200;
    res.set_content_provider(
        1000, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
    return true;
  }
  // Status 0 with a delay gives a slow but otherwise normal answer: the handler still runs.
  if (f.status == 0) return false;
  res.status = f.status;
  res.set_content(f.body, f.content_type);
  return true;
}

// Returns the e-mail, or "" with the 401 already written, in which case the caller must return at
// once. It locks mutex_, so callers take that lock only afterwards.
std::string FakeProductServer::authed(const RecordedRequest& req, httplib::Response& res) {
  std::string auth = req.header("Authorization");
  const std::string prefix = "Bearer ";
  std::lock_guard<std::mutex> lock(mutex_);
  if (auth.rfind(prefix, 0) == 0) {
    auto it = sessions_.find(auth.substr(prefix.size()));
    // A token whose user has been removed counts as invalid even though it is still in sessions_.
    if (it != sessions_.end() && users_.count(it->second)) return it->second;
  }
  refuse(res, 401, "Oturum geçersiz veya süresi doldu.");
  return {};
}

bool FakeProductServer::authed_with_proof(const RecordedRequest& req, httplib::Response& res) {
  if (authed(req, res).empty()) return false;
  bool required;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read into a local because check_proof takes the same mutex.
    required = proof_required_;
  }
  return check_proof(req, res, nullptr, required);
}

// Enrolment passes the key from the request body, as the device is not stored yet; other routes
// pass null and the stored key is used. False means a 401 has been written.
bool FakeProductServer::check_proof(const RecordedRequest& req, httplib::Response& res,
                                    const std::string* enrol_key_b64u, bool required) {
  const std::string id = req.header("X-Device-Id"), ts = req.header("X-Device-Timestamp"),
                    nonce = req.header("X-Device-Nonce"), proof = req.header("X-Device-Proof");
  // Only a request with all four headers empty counts as unsigned. If just some are present it is
  // checked as signed, and fails.
  if (id.empty() && ts.empty() && nonce.empty() && proof.empty()) {
    if (!required) return true;
    refuse(res, 401, "Cihaz imzası gerekli.");
    return false;
  }
  std::string key;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (enrol_key_b64u != nullptr) {
      key = *enrol_key_b64u;
    } else if (auto it = devices_.find(id); it != devices_.end()) {
      // Stored raw, but verify_device_proof takes base64url.
      key = fake_b64url_encode(it->second.public_key_raw);
    }
  }
  if (key.empty()) {
    refuse(res, 401, "Cihaz kayıtlı değil.");
    return false;
  }
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  long long stamp = 0;
  try {
    stamp = std::stoll(ts);
  } catch (const std::exception&) {
    refuse(res, 401, "Cihaz imzası geçersiz.");
    return false;
  }
  // The clocks may differ by up to 300 seconds either way; exactly 300 still passes.
  if (stamp < now - 300 || stamp > now + 300) {
    refuse(res, 401, "Cihaz imzasının zamanı geçersiz.");
    return false;
  }
  // The timestamp goes in as the header text, not as the parsed number, because the device signed
  // those exact characters.
  if (!verify_device_proof(key, req.method, req.path, req.body, ts, id, nonce, proof)) {
    refuse(res, 401, "Cihaz imzası geçersiz.");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded only after the signature has verified, so a refused request does not use up its
  // nonce. The device id is part of the key, so two devices may send the same nonce.
  if (!nonces_.insert(id + "\n" + nonce).second) {
    refuse(res, 401, "Cihaz imzası yeniden kullanıldı.");
    return false;
  }
  return true;
}

void FakeProductServer::route(const std::string& method, const std::string& path,
                              std::function<void(const RecordedRequest&, httplib::Response&)> fn) {
  // The fault comes first, so it also hits outdated clients, and a request later refused for its
  // version has already used up one count.
  http_.on(method, path, [this, path, fn](const RecordedRequest& req, httplib::Response& res) {
    if (apply_fault(path, res)) return;
    std::string min_version;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      min_version = minimum_version_;
    }
    // An empty version header compares as 0, so it is refused for any minimum above zero.
    if (!min_version.empty() && compare_versions(req.header("X-Client-Version"), min_version) < 0) {
      refuse(res, 426, "Bu sürüm artık desteklenmiyor. Lütfen " + min_version + " sürümüne güncelleyin.");
      return;
    }
    fn(req, res);
  });
}

void FakeProductServer::install_routes() {
  route("GET", "/api/v2/bootstrap", [this](const RecordedRequest&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    send_json(res, 200, bootstrap_);
  });

  route("GET", "/api/v2/session/context", [this](const RecordedRequest& req, httplib::Response& res) {
    std::string email = authed(req, res);
    if (email.empty()) return;
    // authed() has released the lock by now. It is taken again here and held to the end, because u
    // refers into users_.
    std::lock_guard<std::mutex> lock(mutex_);
    const User& u = users_.at(email);
    json ctx = {{"user", {{"id", u.id}, {"email", u.email}, {"nickname", u.nickname}}},
                {"nickname", u.nickname},
                {"referral_code", u.referral_code},
                {"active_terms_version", bootstrap_.value("active_terms_version", "v2.5")},
                {"terms_summary", bootstrap_.value("terms_summary", "")},
                {"terms_policy_sha256", bootstrap_.value("terms_policy_sha256", "")},
                {"privacy_policy_sha256", bootstrap_.value("privacy_policy_sha256", "")},
                {"requires_terms_acceptance", false},
                {"voice_consent_accepted", false},
                {"advanced_suite_unlocked", false},
                {"age_18_confirmed", false},
                {"unfiltered_profanity_enabled", false},
                {"feature_kill_switches", json::object()},
                {"quota", {{"remaining_minutes", 42.5}, {"limit_minutes", 60.0}}}};
    // Runs last so that a test's extras win over the defaults above.
    for (auto& [k, v] : session_extras_.items()) ctx[k] = v;
    send_json(res, 200, ctx);
  });

  // Call with mutex_ held, since it changes the token maps without locking, and only for an
  // existing user, since users_.at() throws otherwise.
  auto issue = [this](httplib::Response& res, const std::string& email) {
    std::string s = random_token("st_"), r = random_token("rt_");
    sessions_[s] = email;
    refresh_[r] = email;
    issued_.push_back(s);
    issued_.push_back(r);
    send_json(res, 200, json{{"session_token", s}, {"refresh_token", r}, {"user", {{"id", users_.at(email).id}, {"email", email}}}});
  };

  route("POST", "/api/v2/auth/login", [this, issue](const RecordedRequest& req, httplib::Response& res) {
    auto body = parse_object(req.body);
    if (!body) return refuse(res, 422, "Geçersiz istek.");
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = users_.find(str(*body, "email"));
    // An unknown e-mail and a wrong password get the same answer.
    if (it == users_.end() || it->second.password != str(*body, "password")) {
      return refuse(res, 401, "E-posta veya parola hatalı.");
    }
    issue(res, it->first);
  });

  route("POST", "/api/v2/auth/refresh", [this, issue](const RecordedRequest& req, httplib::Response& res) {
    auto body = parse_object(req.body);
    if (!body) return refuse(res, 422, "Geçersiz istek.");
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = refresh_.find(str(*body, "refresh_token"));
    if (it == refresh_.end() || !users_.count(it->second)) return refuse(res, 401, "Oturum yenilenemedi.");
    // Copied first, because erasing the entry destroys the string it->second refers to.
    std::string email = it->second;
    refresh_.erase(it);  // refresh tokens rotate
    issue(res, email);
  });

  route("POST", "/api/v2/auth/logout", [this](const RecordedRequest& req, httplib::Response& res) {
    std::string email = authed(req, res);
    if (email.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // 7 is the length of "Bearer ", which authed() has already found at the start of the header.
    sessions_.erase(req.header("Authorization").substr(7));
    res.status = 204;
  });

  route("GET", "/api/v2/auth/google/start", [this](const RecordedRequest& req, httplib::Response& res) {
    httplib::Params params;
    // Without a '?' find gives npos, which min turns into the length, so substr yields "" instead
    // of throwing. Otherwise the query starts at the '?', dropped on the next line.
    std::string query = req.target.substr(std::min(req.target.find('?'), req.target.size()));
    if (!query.empty()) httplib::detail::parse_query_text(query.substr(1), params);
    auto get = [&](const char* k) {
      auto it = params.find(k);
      return it == params.end() ? std::string() : it->second;
    };
    // The plain challenge method is refused; the poll route knows only how to check S256.
    if (get("flow_id").empty() || get("code_challenge").empty() || get("code_challenge_method") != "S256") {
      return refuse(res, 400, "Geçersiz oturum açma akışı.");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Starting again with the same flow id replaces the challenge, so only the newest verifier
    // will match.
    flows_[get("flow_id")] = get("code_challenge");
    res.status = 200;
    res.set_content("<html>Google</html>", "text/html");
  });

  route("POST", "/api/v2/auth/google/poll", [this, issue](const RecordedRequest& req, httplib::Response& res) {
    auto body = parse_object(req.body);
    if (!body) return refuse(res, 422, "Geçersiz istek.");
    std::string flow = str(*body, "flow_id"), verifier = str(*body, "flow_verifier");
    std::lock_guard<std::mutex> lock(mutex_);
    auto f = flows_.find(flow);
    if (f == flows_.end()) return refuse(res, 404, "Oturum açma akışı bulunamadı.");
    // S256: base64url(sha256(verifier)) must be the challenge the browser brought.
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
    if (fake_b64url_encode(std::string(reinterpret_cast<char*>(d), sizeof d)) != f->second) {
      return refuse(res, 400, "Doğrulayıcı geçersiz.");
    }
    auto done = flow_done_.find(flow);
    // Both records stay in place, so the client can keep polling until complete_google_flow() is
    // called.
    if (done == flow_done_.end()) return send_json(res, 200, json{{"status", "pending"}});
    std::string email = done->second;
    // A flow works once. It is removed before the account check, so a flow for an unknown account
    // gets a 404 and cannot be polled again.
    flows_.erase(f);
    flow_done_.erase(done);
    if (!users_.count(email)) return refuse(res, 404, "Hesap bulunamadı.");
    issue(res, email);
    // issue() has already written a login answer. Its tokens are read back and sent again with the
    // "ok" status that tells the client to stop polling.
    json reply = json::parse(res.body);
    reply = json{{"status", "ok"}, {"session_token", reply["session_token"]}, {"refresh_token", reply["refresh_token"]},
                 {"user", reply["user"]}};
    send_json(res, 200, reply);
  });

  route("POST", "/api/v2/auth/register", [this](const RecordedRequest& req, httplib::Response& res) {
    auto body = parse_object(req.body);
    if (!body) return refuse(res, 422, "Geçersiz istek.");
    std::string email = str(*body, "email");
    // The minimum is 8 bytes, not characters; a letter such as 'ş' counts as two in UTF-8.
    if (email.empty() || str(*body, "password").size() < 8) return refuse(res, 422, "E-posta veya parola geçersiz.");
    if (!body->value("accept_terms", false) || !body->value("confirm_adult_18", false)) {
      return refuse(res, 422, "Koşulların kabulü gerekli.");
    }
    {
      // The block ends before add_user(), which takes mutex_ itself and would deadlock if it were
      // still held.
      std::lock_guard<std::mutex> lock(mutex_);
      if (users_.count(email)) return refuse(res, 409, "Bu e-posta zaten kayıtlı.");
    }
    // Registration issues no tokens; the client has to log in afterwards.
    add_user(email, str(*body, "password"), str(*body, "nickname"));
    send_json(res, 201, json{{"message", "Kayıt alındı, e-postanızı doğrulayın."}});
  });

  route("POST", "/api/v2/auth/verify-email", [this](const RecordedRequest& req, httplib::Response& res) {
    auto body = parse_object(req.body);
    std::string token = body ? str(*body, "token") : "";
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [email, u] : users_) {
      // The code is "verify-" followed by the e-mail, so a test can build it without receiving
      // mail. An unreadable body gives an empty token, which matches nobody.
      if (token == "verify-" + email) {
        u.verified = true;
        return send_json(res, 200, json{{"message", "E-posta doğrulandı."}});
      }
    }
    refuse(res, 400, "Doğrulama kodu geçersiz.");
  });

  route("POST", "/api/v2/auth/resend-verification", [](const RecordedRequest& req, httplib::Response& res) {
    auto body = parse_object(req.body);
    // The answer does not depend on whether the account exists, and nothing is sent.
    if (!body || str(*body, "email").empty()) return refuse(res, 422, "E-posta gerekli.");
    send_json(res, 200, json{{"message", "Doğrulama kodu gönderildi."}});
  });

  route("POST", "/api/v2/auth/password-reset/request", [](const RecordedRequest& req, httplib::Response& res) {
    auto body = parse_object(req.body);
    if (!body || str(*body, "email").empty()) return refuse(res, 422, "E-posta gerekli.");
    send_json(res, 200, json{{"message", "Sıfırlama bağlantısı gönderildi."}});
  });

  route("POST", "/api/v2/auth/password-reset/confirm", [this](const RecordedRequest& req, httplib::Response& res) {
    auto body = parse_object(req.body);
    std::string token = body ? str(*body, "token") : "";
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [email, u] : users_) {
      if (token == "reset-" + email) {
        // body is set here: without it the token would be empty and could not have matched.
        u.password = str(*body, "new_password");
        return send_json(res, 200, json{{"message", "Parola güncellendi."}});
      }
    }
    refuse(res, 400, "Sıfırlama kodu geçersiz.");
  });

  route("POST", "/api/v2/account/password", [this](const RecordedRequest& req, httplib::Response& res) {
    std::string email = authed(req, res);
    if (email.empty()) return;
    auto body = parse_object(req.body);
    std::lock_guard<std::mutex> lock(mutex_);
    User& u = users_.at(email);
    // The test for a missing body must come first, as the comparison dereferences it.
    if (!body || str(*body, "current_password") != u.password) return refuse(res, 400, "Mevcut parola hatalı.");
    u.password = str(*body, "new_password");
    send_json(res, 200, json{{"message", "Parola değiştirildi."}});
  });

  route("POST", "/api/v2/account/deletion/request", [this](const RecordedRequest& req, httplib::Response& res) {
    std::string email = authed(req, res);
    if (email.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Opens the way for the confirm route, which refuses with 409 until this flag is set.
    users_.at(email).deletion_requested = true;
    send_json(res, 200, json{{"confirm_phrase", "HESABIMI SIL"}, {"has_active_subscription", false}});
  });

  route("POST", "/api/v2/account/deletion/confirm", [this](const RecordedRequest& req, httplib::Response& res) {
    std::string email = authed(req, res);
    if (email.empty()) return;
    auto body = parse_object(req.body);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!users_.at(email).deletion_requested) return refuse(res, 409, "Önce silme talebi oluşturun.");
    if (!body || str(*body, "confirm_phrase") != "HESABIMI SIL") return refuse(res, 400, "Onay ifadesi hatalı.");
    users_.erase(email);
    deleted_.push_back(email);
    // erase() returns the next iterator, so the loop must not advance again after a removal.
    // Refresh tokens are left in their map; the refresh route refuses them because the user is
    // gone.
    for (auto it = sessions_.begin(); it != sessions_.end();) it = it->second == email ? sessions_.erase(it) : std::next(it);
    send_json(res, 200, json{{"message", "Hesap silindi."}});
  });

  route("POST", "/api/v2/devices/enroll", [this](const RecordedRequest& req, httplib::Response& res) {
    std::string email = authed(req, res);
    if (email.empty()) return;
    auto body = parse_object(req.body);
    if (!body) return refuse(res, 422, "Geçersiz istek.");
    std::string key = str(*body, "public_key"), id = str(*body, "device_id");
    // The proof covers the header's id, so the body must name the same device, or the signature
    // would vouch for another one.
    if (id != req.header("X-Device-Id")) return refuse(res, 401, "Cihaz imzası gerekli.");
    // Verified with the key being enrolled, which shows that the client holds the private half. An
    // empty key is refused inside.
    if (!check_proof(req, res, &key, true)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    // Only the same user may enrol a device id again; that replaces its key, label and status.
    if (it != devices_.end() && it->second.user_email != email) {
      return refuse(res, 409, "Bu cihaz başka bir hesaba bağlı.");
    }
    devices_[id] = Device{fake_b64url_decode(key), email, str(*body, "label"), enrolment_status_};
    send_json(res, 200, json{{"device", {{"device_id", id}, {"status", enrolment_status_}}}});
  });

  route("POST", "/api/v2/consent", [this](const RecordedRequest& req, httplib::Response& res) {
    std::string email = authed(req, res);
    if (email.empty()) return;
    auto body = parse_object(req.body);
    if (!body || str(*body, "feature_key").empty() || str(*body, "action").empty()) {
      return refuse(res, 422, "Geçersiz onay kaydı.");
    }
    // The proof is optional here: an unsigned consent passes, but one that brings proof headers
    // must verify.
    if (!check_proof(req, res, nullptr, false)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (strict_consent_) {
      const bool is_signed = !req.header("X-Device-Proof").empty();
      // A signed request names its device in the header. An unsigned one has no such header to
      // rely on and names it in the body.
      const std::string id = is_signed ? req.header("X-Device-Id") : str(*body, "device_id");
      auto it = devices_.find(id);
      // An active device has to sign, while one still pending must send its consent unsigned. Any
      // other pairing gets a 401.
      const std::string wanted = is_signed ? "ACTIVE" : "PENDING";
      if (it == devices_.end() || it->second.status != wanted) return refuse(res, 401, "Cihaz kayıtlı değil.");
    }
    // The body is kept as sent, then id, signed and user_email are set, overwriting any values the
    // client gave under those names.
    json rec = *body;
    rec["id"] = "c" + std::to_string(next_id_++);
    rec["signed"] = !req.header("X-Device-Proof").empty();
    rec["user_email"] = email;
    consents_.push_back(rec);
    send_json(res, 201, json{{"id", rec["id"]}});
  });

  route("GET", "/api/v2/referral/summary", [this](const RecordedRequest& req, httplib::Response& res) {
    std::string email = authed(req, res);
    if (email.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The invited and rewarded counts are fixed; only the code depends on the user.
    send_json(res, 200, json{{"code", users_.at(email).referral_code}, {"invited", 2}, {"rewarded", 1}});
  });

  route("POST", "/api/v2/support/tickets", [this](const RecordedRequest& req, httplib::Response& res) {
    std::string email = authed(req, res);
    if (email.empty()) return;
    auto body = parse_object(req.body);
    if (!body || str(*body, "subject").empty() || str(*body, "message").empty()) {
      return refuse(res, 422, "Konu ve mesaj gerekli.");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    json t = {{"id", "t" + std::to_string(next_id_++)},
              {"category", str(*body, "category")},
              {"subject", str(*body, "subject")},
              {"messages", json::array({str(*body, "message")})},
              {"owner", email}};
    tickets_.push_back(t);
    send_json(res, 201, json{{"ticket", t}});
  });

  route("POST", "/api/v2/support/tickets/reply", [this](const RecordedRequest& req, httplib::Response& res) {
    std::string email = authed(req, res);
    if (email.empty()) return;
    auto body = parse_object(req.body);
    if (!body) return refuse(res, 422, "Geçersiz istek.");
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : tickets_) {
      // A ticket owned by someone else gives the same 404 as one that does not exist.
      if (t["id"] == str(*body, "ticket_id") && t["owner"] == email) {
        t["messages"].push_back(str(*body, "message"));
        return send_json(res, 200, json{{"ticket", t}});
      }
    }
    refuse(res, 404, "Destek kaydı bulunamadı.");
  });

  route("GET", "/api/v2/support/tickets", [this](const RecordedRequest& req, httplib::Response& res) {
    std::string email = authed(req, res);
    if (email.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    json list = json::array();
    for (auto& t : tickets_) {
      if (t["owner"] == email) list.push_back(t);
    }
    send_json(res, 200, json{{"tickets", list}});
  });

  route("POST", "/api/v2/translate", [this](const RecordedRequest& req, httplib::Response& res) {
    if (!authed_with_proof(req, res)) return;
    auto body = parse_object(req.body);
    if (!body) return refuse(res, 422, "Geçersiz istek.");
    // Called without mutex_ held, because next_reply locks it. The callback receives the parsed
    // request body.
    json reply = next_reply(mutex_, translation_queue_, translation_fn_, translation_reply_, *body);
    // A reply that is not an object, such as null, becomes an empty one, so both fields below are
    // made up from the request.
    if (!reply.is_object()) reply = json::object();
    std::string text = str(*body, "text");
    if (!reply.contains("transcript")) reply["transcript"] = text.empty() ? "ses metni" : text;
    if (!reply.contains("translated_text")) {
      // For text "hello" and target_lang "tr" this gives "[tr] hello". A scripted transcript must
      // be a string when the translation is left out, as get throws otherwise.
      reply["translated_text"] = "[" + str(*body, "target_lang") + "] " + reply["transcript"].get<std::string>();
    }
    send_json(res, 200, reply);
  });

  route("POST", "/api/v2/tts", [this](const RecordedRequest& req, httplib::Response& res) {
    if (!authed_with_proof(req, res)) return;
    auto body = parse_object(req.body);
    if (!body || str(*body, "text").empty()) return refuse(res, 422, "Metin gerekli.");
    const std::string audio = next_reply(mutex_, tts_queue_, tts_fn_, tts_audio_, *body);
    // Standard base64 for the audio, as the client expects.
    std::string b64(4 * ((audio.size() + 2) / 3), '\0');
    // Also writes a closing zero byte, which lands on the string's own terminator. The returned
    // count leaves it out.
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                            reinterpret_cast<const unsigned char*>(audio.data()), int(audio.size()));
    b64.resize(size_t(n));
    send_json(res, 200, json{{"audio_b64", b64}, {"format", "mp3"}});
  });
}

}  // namespace qv::test
