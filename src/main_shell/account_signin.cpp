// Sign-in: with e-mail and password, or in the default browser with a Google account (a PKCE
// S256 flow whose verifier leaves the client only with the polls). Both store the tokens under
// _auth_refresh_lock and run the post-sign-in refresh after its release.
#include <mutex>
#include <string>

#include "common/clock.h"
#include "common/crypto.h"
#include "common/daemon.h"
#include "common/http.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/bridge_reply.h"
#include "platform/browser.h"
#include "relay_kit/errors.h"
#include "relay_kit/remembered_session.h"

namespace qv::main_shell {
namespace {

using detail::member_or_null;
using detail::string_member;

const char* const kConnectFailed = "Sunucuya bağlanılamadı.";
const char* const kGoogleUnavailable = "Google girişi şu an aktif değil.";
constexpr double kProbeTimeoutS = 5.0;
constexpr double kPollIntervalS = 1.5;
// On the monotonic clock: a wall-clock jump neither cuts a flow short nor stretches it.
constexpr double kPollDeadlineS = 120.0;

}  // namespace

void DesktopWebViewBridge::_store_signed_in_session(const json& reply, bool remember) {
  std::lock_guard<std::mutex> lock(_auth_refresh_lock);
  const std::shared_ptr<const std::string> previous_session = session_token.get();
  const std::shared_ptr<const std::string> previous_refresh = refresh_token.get();
  const bool previous_remember = remember_me.load();
  try {
    const std::string access = string_member(reply, "session_token");
    const std::string rotated = string_member(reply, "refresh_token");
    if (access.empty() || rotated.empty()) throw std::runtime_error("the sign-in reply lacks its tokens");
    session_token.store(access);
    refresh_token.store(rotated);
    remember_me.store(remember);
    _enrolled_active.store("");
    if (remember) {
      const std::string email = string_member(member_or_null(reply, "user"), "email");
      if (email.empty()) throw std::runtime_error("the sign-in reply names no e-mail");
      relay_kit::save_remembered_session(rotated, email, device_storage_dir);
    } else {
      relay_kit::clear_remembered_session(device_storage_dir);
    }
  } catch (...) {
    session_token.publish(previous_session);
    refresh_token.publish(previous_refresh);
    remember_me.store(previous_remember);
    throw;
  }
}

json DesktopWebViewBridge::login(const std::string& email, const std::string& password, bool remember) {
  try {
    _store_signed_in_session(api_bridge->login(email, password), remember);
  } catch (const relay_kit::ApiClientError& exc) {
    return reply_fail(exc.detail());
  } catch (const std::exception&) {
    return reply_fail(kConnectFailed);
  }
  try {
    _post_auth_sync();
  } catch (const std::exception&) {
    // Signed in all the same: the page must see it, whatever the reply says.
    try {
      _push_snapshot();
    } catch (const std::exception&) {
    }
    return reply_fail(kConnectFailed);
  }
  return reply_ok();
}

json DesktopWebViewBridge::start_google_login(bool remember) {
  const std::string flow_id = uuid4_hex();
  const std::string flow_verifier = token_urlsafe(32);
  const std::string flow_challenge = base64url_encode(sha256(flow_verifier));
  const std::string start_url = api_bridge->google_oauth_start_url(flow_id, flow_challenge);

  http::Response probe;
  try {
    http::Request request;
    request.method = "GET";
    request.url = start_url;
    request.timeout_s = kProbeTimeoutS;
    request.deadline_s = kProbeTimeoutS;
    request.follow_redirects = false;
    probe = http::send(request);
  } catch (const std::exception&) {
    return reply_fail(kConnectFailed);
  }
  if (probe.status_code >= 400) {
    return reply_fail(relay_kit::ClientApiBridge::_extract_error_detail(probe, kGoogleUnavailable));
  }
  json answer = reply_ok();
  try {
    win::open_in_browser(start_url);
  } catch (const win::BrowserOpenError&) {
    // No browser answered: the user can open the address by hand, and the flow waits for that.
    answer = refuse_link_not_opened(start_url);
  } catch (const std::exception&) {
    return reply_fail(kConnectFailed);
  }
  std::shared_ptr<DesktopWebViewBridge> self = shared_from_this();
  spawn_daemon("qv-google-login",
               [self, flow_id, flow_verifier, remember] { self->_poll(flow_id, flow_verifier, remember); });
  return answer;
}

void DesktopWebViewBridge::_poll(const std::string& flow_id, const std::string& flow_verifier, bool remember) {
  const double deadline = monotonic_now() + kPollDeadlineS;
  while (monotonic_now() < deadline && !_closed.load()) {
    sleep_for_seconds(kPollIntervalS);
    try {
      const json reply = api_bridge->poll_google_oauth(flow_id, flow_verifier);
      if (string_member(reply, "status") == "ok" && !string_member(reply, "session_token").empty()) {
        _store_signed_in_session(reply, remember);
        _post_auth_sync();
        return;
      }
    } catch (const std::exception&) {
      // A failed poll is dropped; the next one follows while time remains.
    }
  }
}

}  // namespace qv::main_shell
