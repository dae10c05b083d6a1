// Consent records signed with the device identity, and the flags and settings that follow
// them. A flag is raised (or the unfiltered mode switched on) only after the server has stored
// the record; the one change made without a stored record is switching the unfiltered mode off.
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/crypto.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "main_shell/account_calls.h"
#include "main_shell/account_notices.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/bridge_reply.h"
#include "relay_kit/errors.h"

namespace qv::main_shell {
namespace {

using detail::answer_server_call;
using detail::member_or_null;
using detail::value_text;

// Builds a consent digest, sends it with the device identity and turns the outcome into the page's
// answer. The consent methods read the session token, terms version and summary from the bridge's
// published fields, hash them or a fixed notice, and hand the digest to _record_signed_consent,
// which may enrol the device on the way. It throws on failure, and answer_server_call turns that
// into a reply, so the flag changes written after the call are skipped. Settings are rewritten
// under _config_lock, and a snapshot push then carries the new state to the page. The referral
// summary uses the same reply pattern without a record.
const char* const kDeviceLabel = "QV WebView2";

// SHA-256 gives 32 bytes, so the result is 64 lower-case hex digits, the same length
// announced_digest asks of a server digest.
std::string digest_of(std::string_view text) { return qv::hex_lower(qv::sha256(text)); }

// A digest the server announced, used as it came when it is exactly 64 characters long.
std::optional<std::string> announced_digest(const std::string& digest) {
  // Only the length is checked, counted in characters and not bytes. An empty or shorter value
  // gives nullopt, and the callers then hash a text of their own.
  if (qv::utf8_length(digest) == 64) return digest;
  return std::nullopt;
}

// The record key of an advanced feature; ids beyond the four share one key.
std::string advanced_feature_key(const std::string& feature_id) {
  static const std::map<std::string, std::string> keys = {{"auto_chat", "ADV_AUTO_CHAT"},
                                                          {"auto_ptt", "ADV_AUTO_PTT"},
                                                          {"screen_read", "ADV_SCREEN_READ"},
                                                          {"voice_troll", "ADV_VOICE_TROLL"}};
  auto it = keys.find(feature_id);
  // An unknown id is still recorded, under the shared key; record_advanced_toggle compares against
  // that key to keep such an id out of the saved states.
  return it == keys.end() ? "ADV_FEATURE" : it->second;
}

json with_consent_id(json extra, const json& reply, const char* name = "consent_id") {
  // A reply without an id leaves the answer without the entry, so the page sees no consent_id at
  // all instead of a null one.
  if (reply.is_object() && reply.contains("id")) extra[name] = reply["id"];
  return extra;
}

}  // namespace

// Sends the record once and, after a 401 only, enrols the device and sends it once more. Other
// refusals pass straight to the caller. If enrolment or the resend is refused by the server, or
// the device status is neither ACTIVE nor PENDING, the caller gets the first 401 and not the later
// refusal. Errors that are not an ApiClientError leave from wherever they arise.
json DesktopWebViewBridge::_record_signed_consent(const std::string& feature_key, const std::string& action,
                                                  const std::string& policy_version,
                                                  const std::optional<std::string>& policy_text_sha256,
                                                  const std::optional<std::string>& consent_ui_context) {
  // One identity for the whole call: id, signature, enrolment and resend agree.
  const DeviceIdentityPtr identity = device_identity.load();
  const std::string token = session_token.load();
  relay_kit::ConsentRecord record;
  record.policy_version = policy_version;
  record.policy_text_sha256 = policy_text_sha256;
  record.app_version = relay_kit::CLIENT_APP_VERSION;
  record.consent_ui_context = consent_ui_context;
  record.device_id = identity->device_id();
  record.identity = identity;
  std::exception_ptr first_refusal;
  try {
    return api_bridge->record_consent(token, feature_key, action, record);
  } catch (const relay_kit::ApiClientError& exc) {
    if (exc.status_code() != 401) throw;
    // Kept as an exception_ptr because the exception must outlive this handler: the enrolment
    // below runs outside it, where a bare throw would have nothing to rethrow.
    first_refusal = std::current_exception();
  }
  // The server does not know the device: enrol it once, then send again.
  try {
    const json enrolment = api_bridge->enroll_device(token, identity, kDeviceLabel);
    const std::string status = value_text(member_or_null(member_or_null(enrolment, "device"), "status"));
    if (status == "ACTIVE") return api_bridge->record_consent(token, feature_key, action, record);
    if (status == "PENDING") {
      // Only the signing identity is dropped; device_id stays in the record, so the resend still
      // names the device.
      record.identity = nullptr;  // a pending device cannot sign yet
      return api_bridge->record_consent(token, feature_key, action, record);
    }
  } catch (const relay_kit::ApiClientError&) {
  }
  std::rethrow_exception(first_refusal);
}

// The digest is the announced one if it has 64 characters, else the hash of the summary, else,
// with an empty summary, the hash of the version. The flag is cleared only once the record is
// stored; the profile sync after it then replaces the flag with what the server reports, and the
// snapshot goes last so that it carries the synced fields.
json DesktopWebViewBridge::accept_latest_terms() {
  if (session_token.load().empty()) return refuse_signed_out();
  const std::string version = active_terms_version.load();
  const std::string summary = terms_summary.load();
  std::optional<std::string> digest = announced_digest(terms_policy_sha256.load());
  if (!digest) digest = digest_of(summary.empty() ? version : summary);
  return answer_server_call("Onay sunucuya kaydedilemedi.", [&] {
    _record_signed_consent("TERMS_KVKK", "ACCEPTED", version, digest, std::string("TERMS_BUMP_MODAL"));
    requires_terms_acceptance.store(false);
    _sync_authed_profile();
    _push_snapshot();
    return reply_ok();
  });
}

json DesktopWebViewBridge::accept_voice_consent() {
  if (session_token.load().empty()) return refuse_signed_out();
  const std::string version = active_terms_version.load();
  std::optional<std::string> digest = announced_digest(privacy_policy_sha256.load());
  // The fallback ties purpose, version and summary together: version "3" and summary "abc" hash
  // "VOICE_MIC_PROCESSING:3:abc".
  if (!digest) digest = digest_of("VOICE_MIC_PROCESSING:" + version + ":" + terms_summary.load());
  return answer_server_call("Ses işleme rızası sunucuya kaydedilemedi; mikrofon açılamaz.", [&] {
    const json reply = _record_signed_consent("VOICE_MIC_PROCESSING", "ACCEPTED", version, digest,
                                              std::string("VOICE_FIRST_USE_MODAL"));
    voice_consent_accepted.store(true);
    _push_snapshot();
    return reply_ok(with_consent_id(json::object(), reply));
  });
}

// Records the suite consent and then, if an id came along, switches on that first feature through
// record_advanced_toggle. These are two separate records, so the second can fail while the first
// stands.
json DesktopWebViewBridge::unlock_advanced_suite(const json& first_feature_id) {
  if (session_token.load().empty()) return refuse_signed_out();
  const std::string version = active_terms_version.load();
  const std::string digest = digest_of(std::string(kAdvancedFeaturesNotice) + version);
  json suite_reply;
  const json refused = answer_server_call("Genel gelişmiş özellik onayı sunucuya kaydedilemedi.", [&] {
    suite_reply =
        _record_signed_consent("ADV_SUITE_UNLOCK", "ACCEPTED", version, digest, std::string("ADV_SUITE_MODAL"));
    // Null marks success here, since a failure always comes back as a reply object; the server's
    // reply itself leaves through the captured variable.
    return json(nullptr);
  });
  if (!refused.is_null()) return refused;
  advanced_suite_unlocked.store(true);

  const std::string first = first_feature_id.is_null() ? std::string() : py_text(first_feature_id);
  if (first.empty()) {
    _push_snapshot();
    json extra = with_consent_id(json::object(), suite_reply);
    extra["unlocked"] = true;
    return reply_ok(extra);
  }
  const json toggle = record_advanced_toggle(first, true);
  if (!(toggle.is_object() && toggle.value("ok", false) == true)) {
    // A refused toggle returns before its own push, so the unlocked flag must be pushed here.
    // After a successful toggle the push has already happened, which is why the end of this method
    // has none.
    _push_snapshot();
    return toggle;  // the suite stays unlocked
  }
  json extra = with_consent_id(json::object(), suite_reply);
  extra["unlocked"] = true;
  if (toggle.contains("consent_id")) extra["toggle_consent_id"] = toggle["consent_id"];
  return reply_ok(extra);
}

// The kill switch blocks only switching on; switching off passes it. Both directions need a stored
// record before the local state changes, so a refusal leaves the states and settings as they were.
json DesktopWebViewBridge::record_advanced_toggle(const std::string& feature_id, bool enabled) {
  if (session_token.load().empty()) return refuse_signed_out();
  if (enabled && _killed_features_for_game().count(feature_id) != 0) {
    return refuse_killed("Bu özellik (" + feature_id + ") seçili oyun (" +
                         detail::selected_game(*config_data.get(), "Seçili oyun") +
                         ") için sunucu tarafından geçici olarak devre dışı bırakıldı.");
  }
  const std::string key = advanced_feature_key(feature_id);
  const std::string action = enabled ? "ENABLED" : "DISABLED";
  const std::string version = active_terms_version.load();
  // The action is part of the hash, so on and off give different digests: "ADV_AUTO_PTT:ENABLED:"
  // and "ADV_AUTO_PTT:DISABLED:" are each followed by version and summary.
  const std::string digest = digest_of(key + ":" + action + ":" + version + ":" + terms_summary.load());
  json reply;
  const json refused = answer_server_call("Sunucu onayı alınamadığı için özellik açılamadı.", [&] {
    reply = _record_signed_consent(key, action, version, digest, std::string("ADV_FEATURE_MODAL"));
    return json(nullptr);
  });
  if (!refused.is_null()) return refused;

  {
    // The lock spans reading, changing and storing, so two toggles at once cannot overwrite each
    // other's switch. The published states and their copy in the settings change together.
    std::lock_guard<std::recursive_mutex> lock(_config_lock);
    json states = *_advanced_states.get();
    // Only the four switches are kept; another id was recorded above but has nothing to switch.
    if (key != "ADV_FEATURE") states[feature_id] = enabled;
    json cfg = *config_data.get();
    cfg["advanced_states"] = states;
    if (feature_id == "voice_troll" && !enabled &&
        value_text(member_or_null(cfg, "voice_effect")) == "bassboost_troll") {
      // The troll effect goes with its feature; left selected, the settings would still name it
      // after the switch is off. Other effects are untouched.
      cfg["voice_effect"] = "normal";
    }
    _advanced_states.store(std::move(states));
    config_data.store(std::move(cfg));
    _persist_config();
  }
  _push_snapshot();
  return reply_ok(with_consent_id(json::object(), reply));
}

// The two directions run in opposite order. Switching on needs a session and stored records before
// the mode changes; switching off changes the mode first, works signed out, and then only tries to
// record the revocation.
json DesktopWebViewBridge::set_unfiltered_profanity_mode(bool enabled, const std::string& mode_when_off) {
  const std::string digest = digest_of(kUnfilteredModeNotice);
  const std::string version = active_terms_version.load();
  const std::string context = enabled ? "UNFILTERED_PROFANITY_MODAL" : "UNFILTERED_PROFANITY_TOGGLE";
  auto set_mode = [this](bool unfiltered, const std::string& mode) {
    // Flag and filter mode change under one lock, so they stay in step with the saved settings.
    std::lock_guard<std::recursive_mutex> lock(_config_lock);
    unfiltered_profanity_enabled.store(unfiltered);
    json cfg = *config_data.get();
    cfg["profanity_filter_mode"] = mode;
    config_data.store(std::move(cfg));
    _persist_config();
  };

  if (enabled) {
    if (session_token.load().empty()) return refuse_signed_out();
    json reply;
    const json refused = answer_server_call("Sunucu onayı alınamadığı için filtresiz mod açılamadı.", [&] {
      if (!age_18_confirmed.load()) {
        _record_signed_consent("AGE_18_CONFIRM", "ACCEPTED", version, digest, context);
        // Stored at once, before the second record: if that one fails, the age confirmation stands
        // and the next attempt sends only the mode's record.
        age_18_confirmed.store(true);
      }
      reply = _record_signed_consent("UNFILTERED_PROFANITY_ENABLED", "ENABLED", version, digest, context);
      return json(nullptr);
    });
    if (!refused.is_null()) return refused;
    set_mode(true, "raw");
    _push_snapshot();
    return reply_ok(with_consent_id(json{{"enabled", true}}, reply));
  }

  // An unknown mode falls back to "mask", so a caller passing "raw" here cannot keep the
  // unfiltered mode in the settings.
  const std::string mode = (mode_when_off == "mask" || mode_when_off == "polite" || mode_when_off == "block")
                               ? mode_when_off
                               : std::string("mask");
  set_mode(false, mode);
  bool consent_recorded = false;
  if (!session_token.load().empty()) {
    try {
      _record_signed_consent("UNFILTERED_PROFANITY_ENABLED", "REVOKED", version, digest, context);
      consent_recorded = true;
    } catch (const std::exception&) {
      // The mode is off either way; the page learns only that the server has no record of it.
    }
  }
  _push_snapshot();
  return reply_ok({{"enabled", false}, {"consent_recorded", consent_recorded}});
}

json DesktopWebViewBridge::get_referral_summary() {
  const std::string token = session_token.load();
  if (token.empty()) return refuse_signed_out();
  return answer_server_call("Davet özeti alınamadı.", [&] {
    const json reply = api_bridge->get_referral_summary(token);
    const json code = detail::entry_or_null(reply, "code");
    // An empty or missing code keeps the one already known; the page gets the server's whole reply
    // either way.
    if (py_truthy(code)) referral_code.store(py_text(code));
    return reply_ok({{"referral", reply}});
  });
}

}  // namespace qv::main_shell
