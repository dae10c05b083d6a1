// The translation job: one run whose server and key-store refusals become state changes, at most
// one retry after a session refresh, the quota notice and one error toast. Failures of other
// kinds leave the job for its caller (on the work queue: _on_worker_error).
#include "common/json_text.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_reply.h"
#include "main_shell/page_script.h"
#include "relay_kit/redaction.h"

namespace qv::main_shell {
namespace {

// The log line and the warning toast of a failure the player is to see. Server texts and the
// key-missing text arrive as they are; callers mask anything else first.
void show_job_error(DesktopWebViewBridge& bridge, const std::string& message) {
  bridge._log_event("Ses çeviri hatası: " + message);
  bridge._eval_js(page_script("__qvShowToast", {message, true}));
}

}  // namespace

PipelineResult DesktopWebViewBridge::_run_audio_ai_job(const std::string& prefix, const std::string& audio_bytes,
                                                       bool chat_only) {
  return _execute_ai_job(prefix, PipelineJobInput{audio_bytes, std::nullopt, chat_only});
}

PipelineResult DesktopWebViewBridge::_execute_ai_job(const std::string& prefix, const PipelineJobInput& input) {
  auto run = [&] { return _run_ai_pipeline(prefix, input.text, input.audio_bytes, input.chat_only); };
  const PipelineResult failed = reply_fail_silent();
  try {
    return run();
  } catch (const relay_kit::UpgradeRequiredError& e) {
    _note_server_requirement(e);
    show_job_error(*this, e.detail());
    return failed;
  } catch (const relay_kit::TermsRequiredError& e) {
    _note_server_requirement(e);
    show_job_error(*this, e.detail());
    return failed;
  } catch (const relay_kit::ApiClientError& e) {
    const auto [should_retry, err_msg] = _recover_from_api_error(e);
    if (!should_retry) {
      show_job_error(*this, err_msg);
      return failed;
    }
  } catch (const own_keys::ByokKeyMissingError& e) {
    show_job_error(*this, e.what());
    return failed;
  }
  // The one retry; its failures get no further recovery.
  try {
    return run();
  } catch (const relay_kit::ApiClientError& e) {
    if (e.status_code() == 401) _clear_local_session_state(true);
    show_job_error(*this, e.detail());
  } catch (const std::exception& e) {
    show_job_error(*this, relay_kit::redact_diagnostic_text(e.what()));
  }
  return failed;
}

void DesktopWebViewBridge::_note_server_requirement(const relay_kit::ApiClientError& exc) {
  if (dynamic_cast<const relay_kit::UpgradeRequiredError*>(&exc) != nullptr) {
    must_upgrade.store(true);
    version_warning.store(exc.detail());
  } else {
    requires_terms_acceptance.store(true);
  }
  _push_snapshot();
}

std::pair<bool, std::string> DesktopWebViewBridge::_recover_from_api_error(const relay_kit::ApiClientError& exc) {
  if (exc.status_code() == 429) {
    _eval_js(page_script("__qvQuotaExceeded", {upgrade_url.load()}, JsonTextOptions{.ensure_ascii = true}));
    return {false, exc.detail()};
  }
  if (exc.status_code() == 401) {
    switch (_refresh_access_token_outcome()) {
      case RefreshOutcome::refreshed:
        return {true, ""};
      case RefreshOutcome::refused:
        _clear_local_session_state(true);
        return {false, exc.detail()};
      case RefreshOutcome::unavailable:
        // No server answer: the session may still be good, so it is kept.
        return {false, exc.detail()};
    }
  }
  return {false, exc.detail()};
}

void DesktopWebViewBridge::_on_worker_error(const std::string& err) {
  // The queue hands over any failure's text: provider, transport or key-store texts may carry
  // secrets, so the toast is masked as the log line is.
  show_job_error(*this, relay_kit::redact_diagnostic_text(err));
}

}  // namespace qv::main_shell
