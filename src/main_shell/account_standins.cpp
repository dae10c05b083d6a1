// Least stand-ins of the account side's names until it lands: no refresh ever gets a server
// answer, and clearing the session changes nothing.
#include "main_shell/bridge.h"

namespace qv::main_shell {

RefreshOutcome DesktopWebViewBridge::_refresh_access_token_outcome() { return RefreshOutcome::unavailable; }

void DesktopWebViewBridge::_clear_local_session_state(bool) {}

}  // namespace qv::main_shell
