// The state snapshot: the page's whole view of the bridge, built fresh on every push. It
// carries presence flags for the user's keys and `authed` for the session, never a token or key.
#include "common/json_text.h"
#include "main_shell/bridge.h"
#include "main_shell/download_mark.h"
#include "main_shell/page_script.h"
#include "relay_kit/version_policy.h"

namespace qv::main_shell {

json DesktopWebViewBridge::_snapshot() {
  // One consistent pair: both are changed together under the settings lock.
  std::shared_ptr<const json> config;
  std::shared_ptr<const json> advanced;
  {
    std::lock_guard<std::recursive_mutex> lock(_config_lock);
    config = config_data.get();
    advanced = _advanced_states.get();
  }
  json killed = json::array();
  for (const std::string& feature : _killed_features_for_game()) killed.push_back(feature);

  json s = json::object();
  s["authed"] = !session_token.get()->empty();
  s["guest_browsing"] = guest_browsing.load();
  s["email"] = user_email.load();
  s["nickname"] = user_nickname.load();
  s["referral_code"] = referral_code.load();
  s["device_status"] = device_status.load();
  s["quota_remaining_minutes"] = py_round(quota_remaining_minutes.load(), 1);
  s["quota_limit_minutes"] = py_round(quota_limit_minutes.load(), 1);
  s["online"] = online.load();
  s["is_admin"] = _is_windows_admin();
  s["app_version"] = relay_kit::CLIENT_APP_VERSION;
  s["must_upgrade"] = must_upgrade.load();
  s["outdated"] = outdated.load();
  s["version_warning"] = version_warning.load();
  s["download_url"] = download_url.load();
  s["discord_invite_url"] = discord_invite_url.load();
  s["active_terms_version"] = active_terms_version.load();
  s["terms_summary"] = terms_summary.load();
  s["terms_policy_sha256"] = terms_policy_sha256.load();
  s["privacy_policy_sha256"] = privacy_policy_sha256.load();
  s["requires_terms_acceptance"] = requires_terms_acceptance.load();
  s["voice_consent_accepted"] = voice_consent_accepted.load();
  s["advanced_suite_unlocked"] = advanced_suite_unlocked.load();
  s["age_18_confirmed"] = age_18_confirmed.load();
  s["unfiltered_profanity_enabled"] = unfiltered_profanity_enabled.load();
  s["announcements"] = *announcements.get();
  s["feature_kill_switches"] = *feature_kill_switches.get();
  s["killed_features"] = std::move(killed);
  s["config"] = *config;
  s["advanced_states"] = *advanced;
  s["running"] = running.load();
  // CredentialStoreError (a read failure other than "not stored") propagates.
  s["byok_status"] = json{{"groq", cred_store->has_api_key("groq")}, {"openai", cred_store->has_api_key("openai")}};
  return s;
}

void DesktopWebViewBridge::_push_snapshot() {
  _eval_js(page_script("__qvSyncState", {_snapshot()}));
}

}  // namespace qv::main_shell
