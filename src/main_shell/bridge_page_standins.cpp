// Least stand-ins of bridge methods that other parts of the client build: a page-callable one
// fails the page's call with PageMethodNotBuilt, an internal one returns at once. Each owner
// moves its bodies out of here into its own file; the page table does not change.
#include "main_shell/bridge.h"

namespace qv::main_shell {

// Registration, account management, consents and support tickets.
json DesktopWebViewBridge::register_account(const std::string&, const std::string&, const std::string&,
                                            const std::string&, bool, bool, bool, bool) {
  throw PageMethodNotBuilt("register");
}
json DesktopWebViewBridge::verify_email(const std::string&) { throw PageMethodNotBuilt("verify_email"); }
json DesktopWebViewBridge::resend_verification(const std::string&) { throw PageMethodNotBuilt("resend_verification"); }
json DesktopWebViewBridge::request_password_reset(const std::string&) {
  throw PageMethodNotBuilt("request_password_reset");
}
json DesktopWebViewBridge::confirm_password_reset(const std::string&, const std::string&) {
  throw PageMethodNotBuilt("confirm_password_reset");
}
json DesktopWebViewBridge::change_password(const std::string&, const std::string&) {
  throw PageMethodNotBuilt("change_password");
}
json DesktopWebViewBridge::request_account_deletion() { throw PageMethodNotBuilt("request_account_deletion"); }
json DesktopWebViewBridge::confirm_account_deletion(const std::string&, bool) {
  throw PageMethodNotBuilt("confirm_account_deletion");
}
json DesktopWebViewBridge::accept_latest_terms() { throw PageMethodNotBuilt("accept_latest_terms"); }
json DesktopWebViewBridge::accept_voice_consent() { throw PageMethodNotBuilt("accept_voice_consent"); }
json DesktopWebViewBridge::get_referral_summary() { throw PageMethodNotBuilt("get_referral_summary"); }
json DesktopWebViewBridge::unlock_advanced_suite(const json&) { throw PageMethodNotBuilt("unlock_advanced_suite"); }
json DesktopWebViewBridge::record_advanced_toggle(const std::string&, bool) {
  throw PageMethodNotBuilt("record_advanced_toggle");
}
json DesktopWebViewBridge::set_unfiltered_profanity_mode(bool, const std::string&) {
  throw PageMethodNotBuilt("set_unfiltered_profanity_mode");
}
json DesktopWebViewBridge::create_support_ticket(const std::string&, const std::string&, const std::string&) {
  throw PageMethodNotBuilt("create_support_ticket");
}
json DesktopWebViewBridge::list_support_tickets() { throw PageMethodNotBuilt("list_support_tickets"); }
json DesktopWebViewBridge::reply_support_ticket(const std::string&, const std::string&) {
  throw PageMethodNotBuilt("reply_support_ticket");
}

// Quick callouts and target-language cycling.
json DesktopWebViewBridge::get_quick_callouts() { throw PageMethodNotBuilt("get_quick_callouts"); }
json DesktopWebViewBridge::add_custom_callout(const std::string&, const std::string&) {
  throw PageMethodNotBuilt("add_custom_callout");
}
json DesktopWebViewBridge::delete_custom_callout(const json&) { throw PageMethodNotBuilt("delete_custom_callout"); }
json DesktopWebViewBridge::open_callout_picker() { throw PageMethodNotBuilt("open_callout_picker"); }
json DesktopWebViewBridge::cycle_target_language() { throw PageMethodNotBuilt("cycle_target_language"); }
json DesktopWebViewBridge::send_quick_callout(const std::string&, const std::string&) {
  throw PageMethodNotBuilt("send_quick_callout");
}
void DesktopWebViewBridge::_on_callout_hotkey() {}

// Utilities, links, diagnostics and window control.
json DesktopWebViewBridge::toggle_overlay_visibility() { throw PageMethodNotBuilt("toggle_overlay_visibility"); }
json DesktopWebViewBridge::toggle_overlay_lock() { throw PageMethodNotBuilt("toggle_overlay_lock"); }
json DesktopWebViewBridge::pick_screen_region() { throw PageMethodNotBuilt("pick_screen_region"); }
json DesktopWebViewBridge::reset_game_capture_region() { throw PageMethodNotBuilt("reset_game_capture_region"); }
json DesktopWebViewBridge::copy_text(const std::string&) { throw PageMethodNotBuilt("copy_text"); }
json DesktopWebViewBridge::save_api_key(const std::string&, const std::string&) {
  throw PageMethodNotBuilt("save_api_key");
}
json DesktopWebViewBridge::delete_api_key(const std::string&) { throw PageMethodNotBuilt("delete_api_key"); }
json DesktopWebViewBridge::export_diagnostics() { throw PageMethodNotBuilt("export_diagnostics"); }
json DesktopWebViewBridge::open_server_path(const std::string&) { throw PageMethodNotBuilt("open_server_path"); }
json DesktopWebViewBridge::open_discord_url() { throw PageMethodNotBuilt("open_discord_url"); }
json DesktopWebViewBridge::open_download_url() { throw PageMethodNotBuilt("open_download_url"); }
json DesktopWebViewBridge::open_vbcable_url() { throw PageMethodNotBuilt("open_vbcable_url"); }
json DesktopWebViewBridge::open_windows_language_settings() {
  throw PageMethodNotBuilt("open_windows_language_settings");
}
json DesktopWebViewBridge::test_overlay_preview() { throw PageMethodNotBuilt("test_overlay_preview"); }
json DesktopWebViewBridge::test_mic_clarity() { throw PageMethodNotBuilt("test_mic_clarity"); }
void DesktopWebViewBridge::window_minimize() { throw PageMethodNotBuilt("window_minimize"); }
json DesktopWebViewBridge::window_force_close() { throw PageMethodNotBuilt("window_force_close"); }
json DesktopWebViewBridge::window_close() { throw PageMethodNotBuilt("window_close"); }

}  // namespace qv::main_shell
