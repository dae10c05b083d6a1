// The server's start-up data (bootstrap) and the refreshes built on it: the full refresh, the
// page's usage refresh, the silent restore of a remembered session and the step every
// sign-in ends with. A 401 during the profile sync refreshes the tokens once; only a refused
// refresh ends the session, a refresh without a server answer keeps it.
#include <mutex>
#include <string>

#include "common/unicode.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/bridge_reply.h"
#include "main_shell/page_script.h"
#include "relay_kit/errors.h"
#include "relay_kit/redaction.h"
#include "relay_kit/remembered_session.h"
#include "relay_kit/version_policy.h"

namespace qv::main_shell {
namespace {

using detail::member_or_null;
using detail::string_member;
using detail::value_text;

const char* const kServerUnreachable = "Sunucuya ulaşılamadı.";

// The version texts of the bootstrap: their str() spelling, "1.0.0" when the key is missing.
std::string version_text(const json& boot, const char* key) {
  // The default covers a missing key only; a value that is present is turned into text, so the
  // number 2.1 is compared as "2.1".
  return boot.contains(key) ? py_text(boot[key]) : std::string("1.0.0");
}

}  // namespace

// Works in two stages: the bootstrap, which needs no session, then the profile sync if there is a
// token and the bootstrap succeeded. Server refusals end up in the state flags, but a sync error
// that is not an ApiClientError leaves the method before the snapshot is pushed; login catches
// that case and pushes its own.
json DesktopWebViewBridge::refresh_all() {
  try {
    const json boot = api_bridge->get_bootstrap();
    online.store(true);
    // A reply that is not an object takes the same way out as a failed connection: the handler
    // below sets online back to false and none of the fields is read.
    if (!boot.is_object()) throw relay_kit::TransportError(relay_kit::TransportError::Kind::BadReply, "bootstrap");
    const relay_kit::VersionPolicy verdict =
        relay_kit::evaluate_version_policy(relay_kit::CLIENT_APP_VERSION, version_text(boot, "min_client_version"),
                                           version_text(boot, "latest_client_version"));
    // Set from every bootstrap, so a lifted demand clears the flag here. The values are stored one
    // by one: if a later one throws, the earlier ones are already new and the rest keep their old
    // content.
    must_upgrade.store(verdict.must_upgrade);
    outdated.store(verdict.outdated);
    version_warning.store(verdict.warning_message);

    const std::string download = value_text(member_or_null(boot, "download_url"));
    download_url.store(download);
    upgrade_url.store(download);  // the quota notice links the same page
    discord_invite_url.store(value_text(member_or_null(boot, "discord_invite_url")));
    active_terms_version.store(value_text(member_or_null(boot, "active_terms_version"), "v2.5"));
    terms_summary.store(value_text(member_or_null(boot, "terms_summary")));
    const json& terms_hash = member_or_null(boot, "terms_policy_sha256");
    // Unlike the summary and the links, a missing hash does not overwrite the stored one, so
    // register_account keeps sending the last known value.
    if (py_truthy(terms_hash)) terms_policy_sha256.store(py_text(terms_hash));
    const json& privacy_hash = member_or_null(boot, "privacy_policy_sha256");
    if (py_truthy(privacy_hash)) privacy_policy_sha256.store(py_text(privacy_hash));
    const json& news = member_or_null(boot, "announcements");
    announcements.store(news.is_array() ? news : json::array());

    const json& switches = member_or_null(boot, "feature_kill_switches");
    // Without a switches object the previous switches stay in force and are not applied again.
    if (switches.is_object()) {
      feature_kill_switches.store(switches);
      // Enforcing may write the settings and throw if that fails. As the last step it cannot keep
      // the other bootstrap values from being stored.
      _enforce_feature_kill_switches();
    }
  } catch (const std::exception&) {
    online.store(false);
  }

  if (!session_token.get()->empty() && online.load()) {
    // Upgrade and terms demands become state; any other server refusal but 401 changes nothing.
    auto sync_noting_demands = [this] {
      try {
        _sync_authed_profile();
      } catch (const relay_kit::UpgradeRequiredError& exc) {
        must_upgrade.store(true);
        version_warning.store(exc.detail());
      } catch (const relay_kit::TermsRequiredError&) {
        requires_terms_acceptance.store(true);
      }
    };
    try {
      sync_noting_demands();
    } catch (const relay_kit::ApiClientError& exc) {
      if (exc.status_code() == 401) {
        // The exchange takes _auth_refresh_lock and has released it by the time it returns, so the
        // second sync and the clearing below run without the lock.
        switch (_refresh_access_token_outcome()) {
          case RefreshOutcome::refreshed:
            try {
              sync_noting_demands();
            } catch (const relay_kit::ApiClientError& again) {
              // A 401 on brand-new tokens ends the session instead of starting another exchange,
              // which limits each call to one. Another refusal, say 500, leaves the session alone.
              if (again.status_code() == 401) _clear_local_session_state(true);
            }
            break;
          case RefreshOutcome::refused:
            _clear_local_session_state(true);
            break;
          case RefreshOutcome::unavailable:
            break;  // no answer: the session stays for the next cycle
        }
      }
    }
  }

  _push_snapshot();
  // "ok" is true even when the server could not be reached; the caller has to read "online".
  return reply_ok({{"online", online.load()}});
}

// Skips the bootstrap and syncs only the profile. Unlike refresh_all, it reports a refusal to the
// page as a failed reply.
json DesktopWebViewBridge::refresh_quota_now() {
  if (session_token.get()->empty()) return refuse_signed_out();
  try {
    _sync_authed_profile();
    online.store(true);
  } catch (const relay_kit::UpgradeRequiredError& exc) {
    // An upgrade or terms demand does not fail the call: control falls through to the snapshot
    // below, which is sent after the flag is set.
    must_upgrade.store(true);
    version_warning.store(exc.detail());
  } catch (const relay_kit::TermsRequiredError&) {
    requires_terms_acceptance.store(true);
  } catch (const relay_kit::ApiClientError& exc) {
    // A refusal such as 500 is an answer, so online and the session stay unchanged and only the
    // detail is returned.
    if (exc.status_code() != 401) return reply_fail(exc.detail());
    switch (_refresh_access_token_outcome()) {
      case RefreshOutcome::refused:
        _clear_local_session_state(true);
        return reply_fail(exc.detail());
      case RefreshOutcome::unavailable:
        online.store(false);
        return reply_fail(kServerUnreachable);
      case RefreshOutcome::refreshed:
        // Leaves the switch only; the sync is then tried once more with the new tokens.
        break;
    }
    try {
      _sync_authed_profile();
    } catch (const relay_kit::ApiClientError& again) {
      if (again.status_code() == 401) _clear_local_session_state(true);
      return reply_fail(again.detail());
    } catch (const std::exception& other) {
      // The text of an unclassified error can hold anything, so secrets are masked before the page
      // sees it.
      return reply_fail(relay_kit::redact_diagnostic_text(other.what()));
    }
  } catch (const std::exception&) {
    online.store(false);
    return reply_fail(kServerUnreachable);
  }
  // One snapshot serves both the page script and the reply, so the two cannot differ.
  const json snapshot = _snapshot();
  _eval_js(page_script("__qvSyncState", {snapshot}));
  return reply_ok({{"snapshot", snapshot}});
}

void DesktopWebViewBridge::_restore_remembered_session(const std::string& ref_tok) {
  bool restored = false;
  {
    // The inner block ends the lock before the refresh at the bottom, which may exchange tokens
    // itself; _auth_refresh_lock is not recursive, so holding it there would deadlock.
    std::lock_guard<std::mutex> lock(_auth_refresh_lock);
    // A sign-in may have finished while this thread waited for the lock; its tokens must not be
    // replaced by an older remembered session.
    if (!session_token.get()->empty()) return;
    try {
      json record;
      try {
        record = relay_kit::load_remembered_session(device_storage_dir);
      } catch (const std::exception&) {
        record = json::object();  // an unreadable store counts as empty
      }
      // The store's token wins over the one the caller read earlier.
      std::string candidate = string_member(record, "refresh_token");
      // With "abc" in the store and "old" from the caller, "abc" is used; "old" counts only when
      // the store yields nothing.
      if (candidate.empty()) candidate = ref_tok;
      candidate = py_strip(candidate);
      if (candidate.empty()) return;

      const json reply = api_bridge->refresh_session(candidate);
      const std::string rotated = string_member(reply, "refresh_token");
      session_token.store(string_member(reply, "session_token"));
      refresh_token.store(rotated);
      remember_me.store(true);
      _enrolled_active.store("");
      const std::string email = string_member(member_or_null(reply, "user"), "email");
      // The new tokens are already in use at this point. The throw skips saving and leaves
      // restored false, so refresh_all below still runs with them.
      if (email.empty()) throw std::runtime_error("the refreshed session names no e-mail");
      relay_kit::save_remembered_session(rotated, email, device_storage_dir);
      restored = true;
    } catch (const relay_kit::ApiClientError& exc) {
      _log_event("Oturum yenileme reddedildi (" + std::to_string(exc.status_code()) + ").");
      // Only a 401 proves the remembered token dead. After a 503, for example, the store is kept
      // for a later attempt.
      if (exc.status_code() == 401) {
        try {
          relay_kit::clear_remembered_session(device_storage_dir);
        } catch (const std::exception&) {
        }
      }
    } catch (const std::exception& exc) {
      _log_event("Geçici oturum yenileme hatası (" + detail::error_type_name(exc) +
                 "); sonraki döngüde tekrar denenecek.");
    }
  }
  if (restored) {
    _post_auth_sync();
  } else {
    // Even without a restored session the page needs the version, terms and switch data from the
    // bootstrap.
    refresh_all();
  }
}

void DesktopWebViewBridge::_post_auth_sync() {
  // Guest mode ends before the refresh, so the snapshot pushed there is taken after the change.
  guest_browsing.store(false);
  refresh_all();
}

}  // namespace qv::main_shell
