// Least stand-ins of bridge methods that other parts of the client build: a page-callable one
// fails the page's call with PageMethodNotBuilt, an internal one returns at once. Each owner
// moves its bodies out of here into its own file; the page table does not change.
#include "main_shell/bridge.h"

namespace qv::main_shell {

// Triggers, the run toggle and the screen-reading loop.
json DesktopWebViewBridge::toggle_running() { throw PageMethodNotBuilt("toggle_running"); }
json DesktopWebViewBridge::ptt_down() { throw PageMethodNotBuilt("ptt_down"); }
void DesktopWebViewBridge::ptt_up() { throw PageMethodNotBuilt("ptt_up"); }
json DesktopWebViewBridge::ptt_chat_down() { throw PageMethodNotBuilt("ptt_chat_down"); }
void DesktopWebViewBridge::ptt_chat_up() { throw PageMethodNotBuilt("ptt_chat_up"); }
json DesktopWebViewBridge::trigger_listen_snippet() { throw PageMethodNotBuilt("trigger_listen_snippet"); }
json DesktopWebViewBridge::trigger_screen_read_now(bool) { throw PageMethodNotBuilt("trigger_screen_read_now"); }
void DesktopWebViewBridge::_screen_read_auto_loop() {}
void DesktopWebViewBridge::_on_screen_read_hotkey() {}


}  // namespace qv::main_shell
