// The session: exchanging a refresh token for new tokens, the guest preview, and the two ways a
// session ends (the user's sign-out and the local clearing after the server ended it).
// Every exchange of a refresh token runs under _auth_refresh_lock, which nothing under it takes
// again; whatever follows an exchange runs after its release.
#include <mutex>
#include <string>
#include <vector>

#include "common/tolerated.h"
#include "common/unicode.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/bridge_reply.h"
#include "main_shell/page_script.h"
#include "relay_kit/errors.h"
#include "relay_kit/remembered_session.h"

namespace qv::main_shell {
namespace {

using detail::member_or_null;
using detail::string_member;

const char* const kSessionEndedToast = "Oturumunuz sonlandırıldı. Lütfen yeniden giriş yapın.";

// The remembered refresh token, trimmed; a store that cannot be read counts as empty.
std::string remembered_refresh_token(const std::string& dir) {
  try {
    return py_strip(string_member(relay_kit::load_remembered_session(dir), "refresh_token"));
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

RefreshOutcome DesktopWebViewBridge::_refresh_access_token_outcome() {
  std::lock_guard<std::mutex> lock(_auth_refresh_lock);
  const std::string in_memory = refresh_token.load();
  std::vector<std::string> candidates;
  if (remember_me.load()) {
    std::string stored = remembered_refresh_token(device_storage_dir);
    if (!stored.empty() && stored != in_memory) candidates.push_back(std::move(stored));
  }
  if (!in_memory.empty()) candidates.push_back(in_memory);

  for (const std::string& candidate : candidates) {
    json reply;
    try {
      reply = api_bridge->refresh_session(candidate);
    } catch (const relay_kit::ApiClientError& exc) {
      if (exc.status_code() == 401) return RefreshOutcome::refused;
      continue;  // this token met a server error: the next one may still work
    } catch (const std::exception&) {
      // No server answer: the session may still be good, so nothing is cleared.
      return RefreshOutcome::unavailable;
    }
    session_token.store(string_member(reply, "session_token"));
    const std::string rotated = string_member(reply, "refresh_token");
    refresh_token.store(rotated);
    _enrolled_active.store("");
    const std::string email = string_member(member_or_null(reply, "user"), "email");
    if (remember_me.load() && !email.empty()) {
      // The new tokens are in use already; a store that cannot be written keeps the old token,
      // which the next restore finds refused.
      try {
        relay_kit::save_remembered_session(rotated, email, device_storage_dir);
      } catch (const std::exception&) {
      }
    }
    return RefreshOutcome::refreshed;
  }
  return RefreshOutcome::refused;
}

bool DesktopWebViewBridge::_try_refresh_access_token() {
  return _refresh_access_token_outcome() == RefreshOutcome::refreshed;
}

json DesktopWebViewBridge::enter_guest_preview() {
  guest_browsing.store(true);
  _push_snapshot();
  return reply_ok();
}

void DesktopWebViewBridge::_stop_live_work() {
  running.store(false);
  _snippet_active.store(false);
  // Each stop stands alone: the session ends however the captures and the queue fare.
  constexpr const char* kStandsAlone = "ending the session stops what it can";
  ignoring_failure(kStandsAlone, [&] { audio_engine->stop_mic_vad(); });
  ignoring_failure(kStandsAlone, [&] { audio_engine->stop_loopback(); });
  ignoring_failure(kStandsAlone, [&] {
    if (audio_engine->mic_active()) audio_engine->stop_mic_capture();
  });
  // After the captures: a take the stopping capture handed over is cancelled too.
  ignoring_failure(kStandsAlone, [&] { worker_queue->cancel_all(); });
}

void DesktopWebViewBridge::_clear_local_session_state(bool notify_ui) {
  if (notify_ui) {
    _stop_live_work();
    guest_browsing.store(false);
  }
  session_token.store("");
  refresh_token.store("");
  _enrolled_active.store("");
  user_email.store("");
  user_nickname.store("");
  referral_code.store("");
  _active_user_id.store("");
  device_status.store("\u2014");
  device_identity.store(_primary_device_identity);
  quota_remaining_minutes.store(0.0);
  quota_limit_minutes.store(0.0);
  requires_terms_acceptance.store(false);
  voice_consent_accepted.store(false);
  advanced_suite_unlocked.store(false);
  age_18_confirmed.store(false);
  unfiltered_profanity_enabled.store(false);

  relay_kit::clear_remembered_session(device_storage_dir);

  if (notify_ui) {
    _log_event("Oturum sunucu tarafından sonlandırıldı.");
    _eval_js(page_script("__qvShowToast", {kSessionEndedToast, true}));
    _eval_js(page_script("__qvOnLogout"));
    _push_snapshot();
  }
}

json DesktopWebViewBridge::logout() {
  const std::string token = session_token.load();
  _stop_live_work();
  if (!token.empty()) {
    try {
      api_bridge->logout(token);
    } catch (...) {
      // The local session ends whatever the server says.
    }
  }
  _clear_local_session_state(false);
  guest_browsing.store(false);
  _eval_js(page_script("__qvOnLogout"));
  _push_snapshot();
  return reply_ok();
}

}  // namespace qv::main_shell
