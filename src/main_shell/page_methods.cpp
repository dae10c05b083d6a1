/*
 * Declares which bridge methods the page may call, with the parameters of each, and turns the
 * positional list the page sends into one value per parameter. The binder checks the count, passes
 * each given value through the conversion for its parameter's kind, and fills the rest from
 * defaults written as JSON text. Anything it refuses is thrown as std::invalid_argument with the
 * method's name in front. The list is constant once built, so callers may keep pointers into it.
 */
#include "main_shell/page_methods.h"

#include <stdexcept>

namespace qv::main_shell {
namespace {

using K = PageParamKind;

std::string refusal(const PageMethod& method, const std::string& what) {
  return std::string(method.name) + ": " + what;
}

// Applies to values the page sent, an explicit null included; defaults do not pass through here.
// Refusals name the parameter but never quote the value.
json convert(const PageMethod& method, const PageParam& param, const json& value) {
  switch (param.kind) {
    case K::text:
      // Null counts as given text and becomes a string, so text() in the method's row does not
      // throw on it. A number or a list is refused, not turned into text.
      if (value.is_null()) return "";
      if (!value.is_string()) throw std::invalid_argument(refusal(method, std::string(param.name) + " must be text"));
      return value;
    case K::text_or_null:
      if (!value.is_null() && !value.is_string()) {
        throw std::invalid_argument(refusal(method, std::string(param.name) + " must be text or null"));
      }
      return value;
    case K::any_text:
      if (value.is_null()) return "";
      // The lenient kind, used by copy_text: a string is kept as it is, and a number, list or map
      // is rendered by py_text where K::text would refuse it.
      return value.is_string() ? value : json(py_text(value));
    case K::boolean:
      return py_truthy(value);
    case K::map:
    case K::integer:
      // Maps and integers go on exactly as sent, with no type check here, so the bridge method
      // that takes one receives raw json.
      return value;
  }
  return value;
}

}  // namespace

const std::vector<PageMethod>& page_methods() {
  // Arguments are positional, so within a row the parameters with defaults come last; one placed
  // before a required parameter could never be left out. A default is JSON, so a string needs its
  // own quotes inside the literal, as in R"("mask")".
  static const std::vector<PageMethod> methods = {
      {"on_ui_ready", {}},
      {"refresh_all", {}},
      {"refresh_quota_now", {}},
      {"enter_guest_preview", {}},
      {"login", {{"email", K::text}, {"password", K::text}, {"remember_me", K::boolean, "true"}}},
      {"start_google_login", {{"remember_me", K::boolean, "true"}}},
      {"register",
       {{"email", K::text},
        {"password", K::text},
        {"nickname", K::text, R"("")"},
        {"referral_code", K::text, R"("")"},
        {"accept_terms", K::boolean, "false"},
        {"acknowledge_privacy", K::boolean, "false"},
        {"confirm_adult_18", K::boolean, "false"},
        {"marketing_email_opt_in", K::boolean, "false"}}},
      {"verify_email", {{"token", K::text}}},
      {"resend_verification", {{"email", K::text}}},
      {"request_password_reset", {{"email", K::text}}},
      {"confirm_password_reset", {{"token", K::text}, {"new_password", K::text}}},
      {"change_password", {{"current_password", K::text}, {"new_password", K::text}}},
      {"logout", {}},
      {"request_account_deletion", {}},
      {"confirm_account_deletion", {{"confirm_phrase", K::text}, {"cancel_subscription_confirmed", K::boolean, "false"}}},
      {"accept_latest_terms", {}},
      {"accept_voice_consent", {}},
      {"get_referral_summary", {}},
      {"unlock_advanced_suite", {{"first_feature_id", K::text_or_null, "null"}}},
      {"record_advanced_toggle", {{"feature_id", K::text}, {"enabled", K::boolean}}},
      {"set_unfiltered_profanity_mode", {{"enabled", K::boolean}, {"mode_when_off", K::text, R"("mask")"}}},
      {"save_config", {{"patch", K::map}}},
      {"refresh_audio_devices", {}},
      {"toggle_running", {}},
      {"ptt_down", {}},
      {"ptt_up", {}},
      {"ptt_chat_down", {}},
      {"ptt_chat_up", {}},
      {"trigger_listen_snippet", {}},
      {"get_quick_callouts", {}},
      {"add_custom_callout", {{"label", K::text}, {"text", K::text}}},
      {"delete_custom_callout", {{"index", K::integer}}},
      {"open_callout_picker", {}},
      {"cycle_target_language", {}},
      {"send_quick_callout", {{"label", K::text}, {"translated_text", K::text}}},
      {"trigger_screen_read_now", {{"force_all", K::boolean, "true"}}},
      {"translate_text", {{"text", K::text}}},
      {"toggle_overlay_visibility", {}},
      {"toggle_overlay_lock", {}},
      {"pick_screen_region", {}},
      {"reset_game_capture_region", {}},
      {"copy_text", {{"text", K::any_text}}},
      {"save_api_key", {{"provider", K::text}, {"raw_key", K::text}}},
      {"delete_api_key", {{"provider", K::text}}},
      {"create_support_ticket", {{"category", K::text}, {"subject", K::text}, {"message", K::text}}},
      {"list_support_tickets", {}},
      {"reply_support_ticket", {{"ticket_id", K::text}, {"message", K::text}}},
      {"export_diagnostics", {}},
      {"open_server_path", {{"path", K::text}}},
      {"open_discord_url", {}},
      {"open_download_url", {}},
      {"open_vbcable_url", {}},
      {"open_windows_language_settings", {}},
      {"test_overlay_preview", {}},
      {"test_mic_clarity", {}},
      {"window_minimize", {}},
      {"window_force_close", {}},
      {"window_close", {}},
      {"shutdown", {}},
  };
  return methods;
}

std::vector<json> bind_page_args(const PageMethod& method, const json& args) {
  if (!args.is_array() && !args.is_null()) throw std::invalid_argument(refusal(method, "arguments must be a list"));
  // A null argument list means no arguments: enough for refresh_all, while login then fails on its
  // missing email.
  const size_t given = args.is_array() ? args.size() : 0;
  if (given > method.params.size()) {
    throw std::invalid_argument(refusal(method, "takes " + std::to_string(method.params.size()) + " arguments, " +
                                                    std::to_string(given) + " given"));
  }
  std::vector<json> bound;
  bound.reserve(method.params.size());
  for (size_t i = 0; i < method.params.size(); ++i) {
    const PageParam& param = method.params[i];
    if (i < given) {
      // An explicit null is a given value and goes to convert; it does not select the default.
      bound.push_back(convert(method, param, args[i]));
    } else if (param.default_json) {
      // For login with two arguments, given is 2, so index 2 takes this branch and remember_me
      // becomes true from its text "true". The parsed value skips convert and must already have
      // the type the method's row reads.
      bound.push_back(json::parse(param.default_json));
    } else {
      throw std::invalid_argument(refusal(method, "missing argument " + std::string(param.name)));
    }
  }
  return bound;
}

}  // namespace qv::main_shell
