// The profile sync: the signed-in account's context from the server into the bridge's fields,
// the device identity that belongs to the account, and the device enrolment. Enrolment is
// skipped while the last one answered "ACTIVE" for this account and identity.
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/unicode.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "relay_kit/errors.h"

namespace qv::main_shell {
namespace {

using detail::member_or_null;
using detail::string_member;
using detail::value_text;

// Fetches the session context and spreads it over the bridge's published fields, then enrols the
// device if needed. The account id comes first because it selects the device identity that the
// enrolment uses. Fields are stored one after another, so an error on the way leaves the earlier
// ones updated and skips the enrolment. Bad context data throws to the caller, while an enrolment
// failure is mostly just logged, since the profile is already in place by then.
const char* const kDeviceLabel = "QV WebView2";

// A usage value in minutes: 0.0 when empty; anything else must be a finite number.
double minutes_of(const json& quota, const char* key) {
  // Missing, null and zero all count as empty and give 0.0. Text that does not parse, or a NaN or
  // infinity, throws and so ends the sync.
  const json& v = member_or_null(quota, key);
  if (!py_truthy(v)) return 0.0;
  const std::optional<double> minutes = py_float(v);
  if (!minutes || !std::isfinite(*minutes)) {
    throw std::invalid_argument(std::string("session context: quota ") + key + " is not a number");
  }
  return *minutes;
}

std::string shown_device_status(const json& enrolment) {
  const std::string status = value_text(member_or_null(member_or_null(enrolment, "device"), "status"));
  if (status == "ACTIVE") return "Aktif";
  // Only ACTIVE and an empty status get a display word; another status, such as PENDING, is shown
  // as the server sent it.
  return status.empty() ? "Beklemede" : status;
}

}  // namespace

void DesktopWebViewBridge::_sync_authed_profile() {
  const std::string token = session_token.load();
  const json me = api_bridge->get_session_context(token);
  const json& usr = member_or_null(me, "user");
  if (!usr.is_object()) throw std::runtime_error("session context without a user");

  // Phase 1: the account and the identity that belongs to it.
  const std::string uid = py_strip(value_text(member_or_null(usr, "id")));
  // An empty id or the same account keeps the identity in use, so a repeated sync does not undo a
  // switch made during enrolment.
  if (!uid.empty() && uid != _active_user_id.load()) {
    _active_user_id.store(uid);
    // Asking first matters because the loader would create a missing identity; an account without
    // its own starts on the installation's primary one.
    if (hardware_identity::has_scoped_device_identity(device_storage_dir, uid)) {
      device_identity.store(hardware_identity::load_or_create_device_identity(device_storage_dir, uid));
    } else {
      device_identity.store(_primary_device_identity);
    }
  }

  // Phase 2: the profile.
  const std::string email = string_member(usr, "email");
  if (email.empty()) throw std::runtime_error("session context without an e-mail");
  user_email.store(email);
  const json& top_nickname = member_or_null(me, "nickname");
  user_nickname.store(py_truthy(top_nickname) ? py_text(top_nickname) : value_text(member_or_null(usr, "nickname")));
  referral_code.store(value_text(member_or_null(me, "referral_code")));

  // A missing or empty value keeps the previous text, which the consent digests are built from.
  // The flags below work the other way: a missing one reads as false.
  auto keep_unless_sent = [&me](Published<std::string>& field, const char* key) {
    const json& v = member_or_null(me, key);
    if (py_truthy(v)) field.store(py_text(v));
  };
  keep_unless_sent(active_terms_version, "active_terms_version");
  keep_unless_sent(terms_summary, "terms_summary");
  keep_unless_sent(terms_policy_sha256, "terms_policy_sha256");
  keep_unless_sent(privacy_policy_sha256, "privacy_policy_sha256");

  requires_terms_acceptance.store(py_truthy(member_or_null(me, "requires_terms_acceptance")));
  voice_consent_accepted.store(py_truthy(member_or_null(me, "voice_consent_accepted")));
  advanced_suite_unlocked.store(py_truthy(member_or_null(me, "advanced_suite_unlocked")));
  age_18_confirmed.store(py_truthy(member_or_null(me, "age_18_confirmed")));
  unfiltered_profanity_enabled.store(py_truthy(member_or_null(me, "unfiltered_profanity_enabled")));

  const json& switches = member_or_null(me, "feature_kill_switches");
  if (switches.is_object()) {
    feature_kill_switches.store(switches);
    _enforce_feature_kill_switches();
  }

  // Read, corrected and written under the settings lock, so a concurrent save is not lost.
  if (!unfiltered_profanity_enabled.load()) {
    std::lock_guard<std::recursive_mutex> lock(_config_lock);
    const std::shared_ptr<const json> cfg = config_data.get();
    if (detail::is_unfiltered_profanity_mode(member_or_null(*cfg, "profanity_filter_mode"))) {
      json corrected = *cfg;
      corrected["profanity_filter_mode"] = "mask";
      config_data.store(std::move(corrected));
      _persist_config();
    }
  }

  const json& quota = member_or_null(me, "quota");
  // Both values are parsed before either is stored, so a bad limit does not leave a new remainder
  // beside an old limit.
  const double remaining = minutes_of(quota, "remaining_minutes");
  const double limit = minutes_of(quota, "limit_minutes");
  quota_remaining_minutes.store(remaining);
  quota_limit_minutes.store(limit);

  // Phase 3: the enrolment of the identity in use.
  DeviceIdentityPtr identity = device_identity.load();
  // The marker joins account and device id, for instance "42", a line break and "abc". A change of
  // either misses the match and enrols again.
  if (_enrolled_active.load() == uid + "\n" + identity->device_id()) return;
  try {
    json enrolment;
    try {
      enrolment = api_bridge->enroll_device(token, identity, kDeviceLabel);
    } catch (const relay_kit::UpgradeRequiredError&) {
      // Passed on untouched so that the 409 handling below does not judge them; the outer handlers
      // let them through to the caller as well.
      throw;
    } catch (const relay_kit::TermsRequiredError&) {
      throw;
    } catch (const relay_kit::ApiClientError& exc) {
      // The installation's identity belongs to another account: this account gets its own, once.
      const bool primary_in_use = identity->device_id() == _primary_device_identity->device_id();
      // The switch needs a 409, a known account and the primary identity still in use. A scoped
      // identity fails the last test, so a second conflict is not answered with another identity.
      if (exc.status_code() != 409 || uid.empty() || !primary_in_use) throw;
      identity = hardware_identity::load_or_create_device_identity(device_storage_dir, uid);
      device_identity.store(identity);
      // This second attempt runs inside a handler, so its own refusal goes to the outer handlers
      // and is not retried.
      enrolment = api_bridge->enroll_device(token, identity, kDeviceLabel);
    }
    device_status.store(shown_device_status(enrolment));
    if (value_text(member_or_null(member_or_null(enrolment, "device"), "status")) == "ACTIVE") {
      // Set only for ACTIVE; a pending device is therefore enrolled again at the next sync, which
      // also picks up its new status.
      _enrolled_active.store(uid + "\n" + identity->device_id());
    }
  } catch (const relay_kit::UpgradeRequiredError&) {
    throw;
  } catch (const relay_kit::TermsRequiredError&) {
    throw;
  } catch (const relay_kit::ApiClientError& exc) {
    // The sync still returns normally, and device_status keeps its earlier value.
    _log_event("Cihaz kaydı başarısız (HTTP " + std::to_string(exc.status_code()) + "): " + exc.detail());
  } catch (const std::exception& exc) {
    _log_event("Cihaz kaydı başarısız (" + detail::error_type_name(exc) + ").");
  }
}

}  // namespace qv::main_shell
