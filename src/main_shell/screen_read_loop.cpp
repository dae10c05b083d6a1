// Reading the game's text chat from the marked region: the page's forced read and the hotkey
// (both queued on the work queue), the automatic loop every 4.5 s, and the one read they share.
// Only the scan holds _ocr_lock; filtering and translating run outside it.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/unicode.h"
#include "display_reader/capture_region.h"
#include "game_tables/languages.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/bridge_reply.h"
#include "main_shell/page_script.h"
#include "main_shell/text_filters.h"
#include "match_lexicon/chat_line.h"

namespace qv::main_shell {

using detail::member_or_null;

namespace {

constexpr int64_t kScreenReadMaxLines = 4;
constexpr size_t kScanEventMaxLines = 6;
constexpr int kAutoLoopTicks = 9;
constexpr double kAutoLoopTickSec = 0.5;

std::optional<CaptureRegion> capture_region_of(const json& cfg) {
  return display_reader::normalize_capture_region(member_or_null(cfg, "capture_region"));
}

// A language setting as the read normalises it: the stored text (`fallback` when missing or
// empty) with `fallback` as the normaliser's default.
std::string lang_setting(const json& cfg, const char* key, const char* fallback) {
  return game_tables::normalize_lang_code(detail::value_text(member_or_null(cfg, key), fallback), fallback);
}

}  // namespace

json DesktopWebViewBridge::trigger_screen_read_now(bool force_all) {
  if (session_token.get()->empty()) return refuse_signed_out();
  if (must_upgrade.load()) return refuse_upgrade_required();
  const std::shared_ptr<const json> cfg = config_data.get();
  if (_killed_features_for_game(member_or_null(*cfg, "game_profile")).count("screen_read") != 0) {
    return refuse_killed("Ekran/sohbet okuma özelliği (" + detail::selected_game(*cfg, "Seçili oyun") +
                         ") sunucu tarafından geçici olarak devre dışı bırakıldı.");
  }
  if (!capture_region_of(*cfg)) {
    return reply_fail("Önce Overlay sekmesinden 'Çevrilecek Alanı İşaretle' ile sohbet bölgesini seçin.");
  }
  const std::shared_ptr<DesktopWebViewBridge> self = shared_from_this();
  worker_queue->submit([self, force_all] { self->_execute_screen_read(force_all); },
                       [self](const std::string& err) { self->_on_worker_error(err); });
  return reply_ok({{"queued", true}});
}

void DesktopWebViewBridge::_on_screen_read_hotkey() {
  const json reply = trigger_screen_read_now(true);
  if (reply.value("ok", false)) return;
  const json& error = member_or_null(reply, "error");
  if (error.is_string() && !error.get_ref<const std::string&>().empty()) _on_worker_error(error.get<std::string>());
}

void DesktopWebViewBridge::_screen_read_auto_loop() {
  while (!_closed.load()) {
    for (int i = 0; i < kAutoLoopTicks; ++i) {
      if (_closed.load()) return;
      sleep_for_seconds(kAutoLoopTickSec);
    }
    // Each condition read afresh, in this order; any change takes effect at the next turn.
    if (_closed.load() || !running.load() || session_token.get()->empty() || must_upgrade.load()) continue;
    if (!py_truthy(member_or_null(*_advanced_states.get(), "screen_read"))) continue;
    if (_killed_features_for_game().count("screen_read") != 0) continue;
    if (!capture_region_of(*config_data.get())) continue;
    try {
      _execute_screen_read(false);
    } catch (const std::exception& e) {
      // The kind only: a message may quote chat text or a server's words.
      _log_event("Otomatik ekran okuma hatası: " + detail::error_type_name(e));
    }
  }
}

std::vector<std::string> DesktopWebViewBridge::_execute_screen_read(bool force_all) {
  const std::shared_ptr<const json> cfg = config_data.get();
  const std::optional<CaptureRegion> region = capture_region_of(*cfg);
  if (!region) return {};
  // An automatic read leaves the client's own window alone: nothing is grabbed.
  if (!force_all && _is_own_process_foreground()) return {};

  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(_ocr_lock);
    lines = screen_ocr->scan_region(to_json(*region), force_all, kScreenReadMaxLines);
  }
  json shown = json::array();
  for (size_t i = 0; i < lines.size() && i < kScanEventMaxLines; ++i) shown.push_back(lines[i]);
  _emit_qa_telemetry("ocr_scan",
                     {{"force_all", force_all}, {"line_count", static_cast<int64_t>(lines.size())}, {"lines", shown}});
  if (lines.empty()) {
    if (force_all) _eval_js(toast_ocr_empty_script());
    return {};
  }
  audio_engine->mark_user_activity();  // lines on screen count as the player's activity

  const std::string team_lang = lang_setting(*cfg, "team_source_lang", "auto");
  const std::string own_lang = lang_setting(*cfg, "source_lang", "tr");
  std::vector<std::string> handed_on;
  for (const std::string& line : lines) {
    const match_lexicon::ParsedChatLine parsed =
        match_lexicon::parse_ingame_chat_line(py_strip(line), {.allow_bare_sender = true});
    const std::string body = parsed.is_chat_line() ? parsed.body() : line;
    if (_is_recent_own_sent(line) || _is_recent_own_sent(body)) {
      _emit_qa_telemetry("ocr_own_echo_skipped", {{"line", line}});
      continue;
    }
    if (_is_own_ui_ocr_noise(line) || _is_own_ui_ocr_noise(body)) {
      _emit_qa_telemetry("ocr_ui_noise_skipped", {{"line", line}});
      continue;
    }
    if (team_lang == "auto" && _is_already_target_language(body, own_lang)) {
      _emit_qa_telemetry("ocr_same_lang_skipped", {{"line", line}, {"target_lang", own_lang}});
      continue;
    }
    handed_on.push_back(line);
    // The whole line, badge and sender included; one after another on this thread.
    _execute_ai_job("TAKIM", PipelineJobInput{std::nullopt, line, true});
  }
  return handed_on;
}

}  // namespace qv::main_shell
