// The page's table of the bridge: one row per entry of page_methods(), in that order, each
// checking and completing its arguments before it calls the method. attach_window and the
// internal operations are never offered.
#include <functional>
#include <map>
#include <stdexcept>

#include "main_shell/bridge.h"
#include "main_shell/page_methods.h"
#include "relay_kit/redaction.h"

namespace qv::main_shell {
namespace {

using B = DesktopWebViewBridge;
using Args = std::vector<json>;
using Invoker = std::function<json(B&, const Args&)>;

// By the time a row runs, convert or a parsed default has made a text parameter a string. json's
// get throws on null, so a parameter that may be null, such as first_feature_id, is handed on as
// json and not through this helper.
std::string text(const json& v) { return v.get<std::string>(); }
// Accepts only a JSON boolean and throws for 1 or "true". The truthiness rule for what the page
// sends is applied earlier, in convert.
bool flag(const json& v) { return v.get<bool>(); }

// A method that answers nothing gives the page null.
template <typename F>
Invoker answers_null(F f) {
  // f is captured by value because the returned Invoker outlives this call. Void methods such as
  // ptt_up need the wrapper: a lambda that returns nothing cannot become a function that must
  // return json.
  return [f](B& b, const Args& a) {
    f(b, a);
    return json(nullptr);
  };
}

// Maps a method name to the code that spreads a bound argument list over the bridge call. Rows
// index a[0], a[1] and so on without checking the size, so they depend on bind_page_args giving
// one value per declared parameter, in declared order. A change to a method's parameters in
// page_methods() needs the same change in its row. A row whose name is not in page_methods() is
// never reached by js_api.
const std::map<std::string_view, Invoker>& invokers() {
  // Built on first use and kept for the process. The keys are views of string literals, which live
  // as long; a key viewing a temporary string would dangle.
  static const std::map<std::string_view, Invoker> table = {
      {"on_ui_ready", [](B& b, const Args&) { return b.on_ui_ready(); }},
      {"refresh_all", [](B& b, const Args&) { return b.refresh_all(); }},
      {"refresh_quota_now", [](B& b, const Args&) { return b.refresh_quota_now(); }},
      {"enter_guest_preview", [](B& b, const Args&) { return b.enter_guest_preview(); }},
      {"login", [](B& b, const Args& a) { return b.login(text(a[0]), text(a[1]), flag(a[2])); }},
      {"start_google_login", [](B& b, const Args& a) { return b.start_google_login(flag(a[0])); }},
      {"register",
       [](B& b, const Args& a) {
         // Eight positions for the eight parameters declared for register: four texts, then four
         // flags. The flags share one type, so swapping two of them would still compile and pass
         // one consent as another.
         return b.register_account(text(a[0]), text(a[1]), text(a[2]), text(a[3]), flag(a[4]), flag(a[5]), flag(a[6]),
                                   flag(a[7]));
       }},
      {"verify_email", [](B& b, const Args& a) { return b.verify_email(text(a[0])); }},
      {"resend_verification", [](B& b, const Args& a) { return b.resend_verification(text(a[0])); }},
      {"request_password_reset", [](B& b, const Args& a) { return b.request_password_reset(text(a[0])); }},
      {"confirm_password_reset", [](B& b, const Args& a) { return b.confirm_password_reset(text(a[0]), text(a[1])); }},
      {"change_password", [](B& b, const Args& a) { return b.change_password(text(a[0]), text(a[1])); }},
      {"logout", [](B& b, const Args&) { return b.logout(); }},
      {"request_account_deletion", [](B& b, const Args&) { return b.request_account_deletion(); }},
      {"confirm_account_deletion",
       [](B& b, const Args& a) { return b.confirm_account_deletion(text(a[0]), flag(a[1])); }},
      {"accept_latest_terms", [](B& b, const Args&) { return b.accept_latest_terms(); }},
      {"accept_voice_consent", [](B& b, const Args&) { return b.accept_voice_consent(); }},
      {"get_referral_summary", [](B& b, const Args&) { return b.get_referral_summary(); }},
      {"unlock_advanced_suite", [](B& b, const Args& a) { return b.unlock_advanced_suite(a[0]); }},
      {"record_advanced_toggle", [](B& b, const Args& a) { return b.record_advanced_toggle(text(a[0]), flag(a[1])); }},
      {"set_unfiltered_profanity_mode",
       [](B& b, const Args& a) { return b.set_unfiltered_profanity_mode(flag(a[0]), text(a[1])); }},
      {"save_config", [](B& b, const Args& a) { return b.save_config(a[0]); }},
      {"refresh_audio_devices", [](B& b, const Args&) { return b.refresh_audio_devices(); }},
      {"toggle_running", [](B& b, const Args&) { return b.toggle_running(); }},
      {"ptt_down", [](B& b, const Args&) { return b.ptt_down(); }},
      {"ptt_up", answers_null([](B& b, const Args&) { b.ptt_up(); })},
      {"ptt_chat_down", [](B& b, const Args&) { return b.ptt_chat_down(); }},
      {"ptt_chat_up", answers_null([](B& b, const Args&) { b.ptt_chat_up(); })},
      {"trigger_listen_snippet", [](B& b, const Args&) { return b.trigger_listen_snippet(); }},
      {"get_quick_callouts", [](B& b, const Args&) { return b.get_quick_callouts(); }},
      {"add_custom_callout", [](B& b, const Args& a) { return b.add_custom_callout(text(a[0]), text(a[1])); }},
      {"delete_custom_callout", [](B& b, const Args& a) { return b.delete_custom_callout(a[0]); }},
      {"open_callout_picker", [](B& b, const Args&) { return b.open_callout_picker(); }},
      {"cycle_target_language", [](B& b, const Args&) { return b.cycle_target_language(); }},
      {"send_quick_callout", [](B& b, const Args& a) { return b.send_quick_callout(text(a[0]), text(a[1])); }},
      {"trigger_screen_read_now", [](B& b, const Args& a) { return b.trigger_screen_read_now(flag(a[0])); }},
      {"translate_text", [](B& b, const Args& a) { return b.translate_text(text(a[0])); }},
      {"toggle_overlay_visibility", [](B& b, const Args&) { return b.toggle_overlay_visibility(); }},
      {"toggle_overlay_lock", [](B& b, const Args&) { return b.toggle_overlay_lock(); }},
      {"pick_screen_region", [](B& b, const Args&) { return b.pick_screen_region(); }},
      {"reset_game_capture_region", [](B& b, const Args&) { return b.reset_game_capture_region(); }},
      {"copy_text", [](B& b, const Args& a) { return b.copy_text(text(a[0])); }},
      {"save_api_key", [](B& b, const Args& a) { return b.save_api_key(text(a[0]), text(a[1])); }},
      {"delete_api_key", [](B& b, const Args& a) { return b.delete_api_key(text(a[0])); }},
      {"create_support_ticket",
       [](B& b, const Args& a) { return b.create_support_ticket(text(a[0]), text(a[1]), text(a[2])); }},
      {"list_support_tickets", [](B& b, const Args&) { return b.list_support_tickets(); }},
      {"reply_support_ticket", [](B& b, const Args& a) { return b.reply_support_ticket(text(a[0]), text(a[1])); }},
      {"export_diagnostics", [](B& b, const Args&) { return b.export_diagnostics(); }},
      {"open_server_path", [](B& b, const Args& a) { return b.open_server_path(text(a[0])); }},
      {"open_discord_url", [](B& b, const Args&) { return b.open_discord_url(); }},
      {"open_download_url", [](B& b, const Args&) { return b.open_download_url(); }},
      {"open_vbcable_url", [](B& b, const Args&) { return b.open_vbcable_url(); }},
      {"open_windows_language_settings", [](B& b, const Args&) { return b.open_windows_language_settings(); }},
      {"test_overlay_preview", [](B& b, const Args&) { return b.test_overlay_preview(); }},
      {"test_mic_clarity", [](B& b, const Args&) { return b.test_mic_clarity(); }},
      {"window_minimize", answers_null([](B& b, const Args&) { b.window_minimize(); })},
      {"window_force_close", [](B& b, const Args&) { return b.window_force_close(); }},
      {"window_close", [](B& b, const Args&) { return b.window_close(); }},
      {"shutdown", answers_null([](B& b, const Args&) { b.shutdown(); })},
  };
  return table;
}

}  // namespace

// Call this on a bridge already owned by a shared_ptr. Before that, in its constructor for
// example, weak_from_this gives an empty reference and every valid call through the table would
// fail as if the bridge were gone.
webview_host::ApiTable DesktopWebViewBridge::js_api() {
  // The window keeps the table: a weak reference keeps it from keeping the bridge alive.
  const std::weak_ptr<DesktopWebViewBridge> weak = weak_from_this();
  webview_host::ApiTable table;
  for (const PageMethod& method : page_methods()) {
    auto it = invokers().find(method.name);
    // Compares the two lists while the table is built, so a method declared without a row fails
    // here and not on the page's first call to it.
    if (it == invokers().end()) throw std::logic_error("page method without a row: " + std::string(method.name));
    const Invoker invoke = it->second;
    const PageMethod* m = &method;  // page_methods() lives for the whole process
    table.emplace_back(std::string(method.name), [weak, invoke, m](const json& args) {
      // The page shows a failed call's text: it is redacted as the log is. Bad arguments stay
      // std::invalid_argument, every other failure a std::runtime_error.
      try {
        // Binding comes first, so a wrong argument list is refused before the bridge is touched,
        // and is reported as such even when the bridge no longer exists.
        const Args bound = bind_page_args(*m, args);
        // The locked pointer is held until the call returns, so a bridge released by its other
        // owners meanwhile is destroyed only afterwards.
        std::shared_ptr<DesktopWebViewBridge> b = weak.lock();
        if (!b) throw std::runtime_error("the bridge is gone");
        return invoke(*b, bound);
      } catch (const std::invalid_argument& e) {
        // This handler must stand before the one for std::exception, a base of
        // std::invalid_argument that would otherwise catch these too. It also takes an
        // std::invalid_argument thrown inside the bridge method itself.
        throw std::invalid_argument(relay_kit::redact_diagnostic_text(e.what()));
      } catch (const std::exception& e) {
        // Only the redacted text survives; the original type is dropped, so a json type error
        // reaches the caller as std::runtime_error.
        throw std::runtime_error(relay_kit::redact_diagnostic_text(e.what()));
      }
    });
  }
  return table;
}

}  // namespace qv::main_shell
