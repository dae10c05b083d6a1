// The page's typed line, translated as the player's own on the calling thread; every failure of
// the run becomes a reply the page shows.
#include "main_shell/bridge.h"
#include "relay_kit/redaction.h"

namespace qv::main_shell {
namespace {

json refusal(const std::string& error) { return json{{"ok", false}, {"error", error}}; }

}  // namespace

json DesktopWebViewBridge::translate_text(const std::optional<std::string>& text) {
  if (session_token.get()->empty()) return refusal("Önce giriş yapın.");
  if (must_upgrade.load()) return refusal("Zorunlu güncelleme gerekli.");
  audio_engine->mark_user_activity();
  auto run = [&] { return _run_ai_pipeline("SEN", text); };
  try {
    return run();
  } catch (const relay_kit::UpgradeRequiredError& e) {
    _note_server_requirement(e);
    return refusal(e.detail());
  } catch (const relay_kit::TermsRequiredError& e) {
    _note_server_requirement(e);
    return refusal(e.detail());
  } catch (const relay_kit::ApiClientError& e) {
    const auto [should_retry, err_msg] = _recover_from_api_error(e);
    if (!should_retry) return refusal(err_msg);
  } catch (const own_keys::ByokKeyMissingError& e) {
    return refusal(e.what());
  } catch (const std::exception&) {
    return refusal("Çeviri sırasında hata oluştu.");
  }
  try {
    return run();
  } catch (const relay_kit::ApiClientError& e) {
    if (e.status_code() == 401) _clear_local_session_state(true);
    return refusal(e.detail());
  } catch (const std::exception& e) {
    return refusal(relay_kit::redact_diagnostic_text(e.what()));
  }
}

}  // namespace qv::main_shell
