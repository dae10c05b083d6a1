// The callout hotkey (the overlay's callout menu, else the page's modal), the send of a chosen
// callout and its translation into the target language. Nothing here waits on the hotkey or
// the overlay thread: a choice only queues the send, and the send's one request runs on the work
// queue (or a page-call thread) without any lock held.
#include <memory>

#include "common/tolerated.h"
#include "common/unicode.h"
#include "game_tables/languages.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/bridge_reply.h"
#include "main_shell/tables.h"

namespace qv::main_shell {
namespace {

using detail::member_or_null;
using detail::value_text;

constexpr const char* kTagLocal = "Hızlı Callout";
constexpr const char* kTagOwnKey = "Hızlı Callout · BYOK";
constexpr const char* kTagServer = "Hızlı Callout · AI";

std::vector<hud_panes::CalloutPair> menu_pairs(const json& callouts) {
  std::vector<hud_panes::CalloutPair> pairs;
  if (!callouts.is_array()) return pairs;
  pairs.reserve(callouts.size());
  for (const json& item : callouts) {
    std::string label = value_text(member_or_null(item, "raw_label"));
    if (label.empty()) label = value_text(member_or_null(item, "label"));
    pairs.push_back({std::move(label), value_text(member_or_null(item, "text"))});
  }
  return pairs;
}

// The common table's translation of a phrase, "" when it has none.
std::string common_translation(const std::string& en_text, const std::string& tgt_lang) {
  const auto row = COMMON_CALLOUT_TRANSLATIONS.find(en_text);
  if (row == COMMON_CALLOUT_TRANSLATIONS.end() || !row->is_object()) return "";
  const auto cell = row->find(tgt_lang);
  if (cell == row->end() || !cell->is_string()) return "";
  return cell->get<std::string>();
}

}  // namespace

void DesktopWebViewBridge::_on_callout_hotkey() {
  if (session_token.get()->empty() || must_upgrade.load()) return;
  const json reply = get_quick_callouts();
  const std::string game = value_text(member_or_null(reply, "game"), game_tables::DEFAULT_GAME_PROFILE);

  if (enable_overlay) {
    {
      // The menu reads the interface and target languages from this copy when it opens.
      std::lock_guard<std::recursive_mutex> lock(_config_lock);
      overlay_host->replace_config(config_data.get());
    }
    const std::weak_ptr<DesktopWebViewBridge> weak = weak_from_this();
    // Runs on the overlay thread: it only queues the send and lets nothing escape.
    auto on_select = [weak](const std::string& label, const std::string& phrase) {
      ignoring_failure("a send that cannot be queued is lost", [&] {
        const std::shared_ptr<DesktopWebViewBridge> self = weak.lock();
        if (!self) return;
        self->worker_queue->submit(
            [weak, label, phrase] {
              if (const auto bridge = weak.lock()) bridge->send_quick_callout(label, phrase);
            },
            [weak](const std::string& err) {
              if (const auto bridge = weak.lock()) bridge->_on_worker_error(err);
            });
      });
    };
    if (overlay_host->open_callout_popup(game, menu_pairs(member_or_null(reply, "callouts")), std::move(on_select))) {
      return;
    }
  }
  _eval_js(callout_modal_script(reply));
}

json DesktopWebViewBridge::send_quick_callout(const std::string& label, const std::string& translated_text) {
  if (session_token.get()->empty()) return refuse_signed_out();
  if (must_upgrade.load()) return refuse_upgrade_required();
  const std::string clean_label = py_strip(label);
  const std::string phrase = py_strip(translated_text);
  if (phrase.empty()) return reply_fail("Callout metni boş.");

  audio_engine->mark_user_activity();
  const std::string target_lang =
      game_tables::normalize_lang_code(value_text(member_or_null(*config_data.get(), "target_lang"), "en"), "en");
  const auto [text, tag] = _resolve_callout_for_target_lang(phrase, target_lang);
  _deliver_translation("SEN", clean_label.empty() ? phrase : clean_label, text, tag);
  return reply_ok();
}

std::pair<std::string, std::string> DesktopWebViewBridge::_resolve_callout_for_target_lang(const std::string& en_text,
                                                                                          const std::string& tgt_lang) {
  if (tgt_lang == "en") return {en_text, kTagLocal};
  const auto key = std::make_pair(en_text, tgt_lang);
  {
    std::lock_guard<std::mutex> lock(_callout_tr_cache_lock);
    const auto hit = _callout_tr_cache.find(key);
    if (hit != _callout_tr_cache.end() && !hit->second.empty()) return {hit->second, kTagLocal};
  }
  auto remember = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(_callout_tr_cache_lock);
    _callout_tr_cache[key] = text;
  };

  if (std::string table = common_translation(en_text, tgt_lang); !table.empty()) {
    remember(table);
    return {std::move(table), kTagLocal};
  }

  // Every failure of the request ends in the English phrase; the user sees no error from here.
  try {
    const std::shared_ptr<const json> cfg = config_data.get();
    const json& engine = member_or_null(*cfg, "translation_engine");
    if (engine.is_string() && engine.get_ref<const std::string&>() == "byok_direct") {
      const std::string provider = cred_store->has_api_key("groq") ? "groq" : "openai";
      const std::string result = py_strip(byok_client->translate_direct(provider, en_text, "en", tgt_lang).translated_text);
      if (!result.empty()) {
        remember(result);
        return {result, kTagOwnKey};
      }
    } else if (const std::string token = session_token.load(); !token.empty()) {
      const json reply = api_bridge->translate_cloud_pro(
          device_identity.load(), token,
          relay_kit::CloudTranslateRequest{
              en_text, "en", tgt_lang, std::nullopt, detail::stored_setting(*cfg, "profanity_filter_mode", "mask"),
              detail::stored_setting(*cfg, "game_profile", game_tables::DEFAULT_GAME_PROFILE)});
      const std::string result = py_strip(value_text(member_or_null(reply, "translated_text")));
      if (!result.empty()) {
        remember(result);
        return {result, kTagServer};
      }
    }
  } catch (...) {
    // The English phrase, below: no log line, toast or retry.
  }
  return {en_text, kTagLocal};
}

}  // namespace qv::main_shell
