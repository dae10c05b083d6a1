// The page's typed line, translated as the player's own on the calling thread; every failure of
// the run becomes a reply the page shows.
#include "main_shell/bridge.h"
#include "main_shell/bridge_reply.h"
#include "relay_kit/redaction.h"

namespace qv::main_shell {

// The refusals come first, so a refused call neither counts as user activity nor starts a run.
json DesktopWebViewBridge::translate_text(const std::optional<std::string>& text) {
  if (session_token.get()->empty()) return refuse_signed_out();
  if (must_upgrade.load()) return refuse_upgrade_required();
  audio_engine->mark_user_activity();
  // Both tries use this same call; it passes no audio, so the audio-only filters do not apply.
  auto run = [&] { return _run_ai_pipeline("SEN", text); };
  try {
    return run();
  } catch (const relay_kit::UpgradeRequiredError& e) {
    _note_server_requirement(e);
    return reply_fail(e.detail());
  } catch (const relay_kit::TermsRequiredError& e) {
    _note_server_requirement(e);
    return reply_fail(e.detail());
  } catch (const relay_kit::ApiClientError& e) {
    // This handler must follow the two above: their types are also ApiClientError and would
    // otherwise end up in recovery. Only a refreshed session falls through to the second try.
    const auto [should_retry, err_msg] = _recover_from_api_error(e);
    if (!should_retry) return reply_fail(err_msg);
  } catch (const own_keys::ByokKeyMissingError& e) {
    return reply_fail(e.what());
  } catch (const std::exception&) {
    return reply_fail("Çeviri sırasında hata oluştu.");
  }
  try {
    return run();
  } catch (const relay_kit::ApiClientError& e) {
    // A 401 straight after a refresh ends the local session instead of starting another refresh.
    if (e.status_code() == 401) _clear_local_session_state(true);
    return reply_fail(e.detail());
  } catch (const std::exception& e) {
    return reply_fail(relay_kit::redact_diagnostic_text(e.what()));
  }
}

}  // namespace qv::main_shell
