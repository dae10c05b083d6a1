// The run switch, the voice and chat keys, and the listen snippet: they decide and switch only;
// the capture engine opens, cuts and closes the audio, and the utterance handlers take the takes.
// The run flags are atomics that these operations write without a lock of their own; the engine
// serialises its own opening and closing.
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/daemon.h"
#include "common/unicode.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/bridge_reply.h"
#include "main_shell/foreground_window.h"

namespace qv::main_shell {

using detail::flag_or;
using detail::member_or_null;
using detail::value_text;

namespace {

constexpr double kListenSnippetSec = 4.5;

// The activation mode as the press and release read it: the stored text, "ptt" when empty or
// absent, stripped and lower-cased.
std::string mic_activation_mode(const json& cfg) {
  return py_lower(py_strip(value_text(member_or_null(cfg, "mic_activation_mode"), "ptt")));
}

bool captions_on(const json& cfg) { return flag_or(cfg, "live_voice_caption_enabled", true); }

// The gate every trigger but the release passes: signed in, no update required, and (when
// asked) the voice consent, which opens the page's dialog when missing. Refusals change nothing.
std::optional<json> trigger_refusal(DesktopWebViewBridge& bridge, bool signed_out, bool upgrade_required,
                                    bool ask_consent) {
  if (signed_out || upgrade_required) return reply_fail_silent();
  if (ask_consent && !bridge._require_voice_consent_or_prompt()) return refuse_voice_consent();
  return std::nullopt;
}

}  // namespace

json DesktopWebViewBridge::toggle_running() {
  const bool was_running = running.load();
  // Switching off needs no consent.
  if (auto refused = trigger_refusal(*this, session_token.get()->empty(), must_upgrade.load(), !was_running)) {
    return *refused;
  }
  audio_engine->mark_user_activity();
  const bool now_running = !was_running;
  running.store(now_running);
  if (now_running) {
    _ensure_hotkeys_healthy();
    const std::shared_ptr<const json> cfg = config_data.get();
    if (enable_overlay) {
      overlay_host->ensure_started();
      overlay_host->update_from_config(*cfg);
    }
    if (captions_on(*cfg)) audio_engine->start_loopback();
    // The stored value itself: only hands-free mode listens without a press.
    if (member_or_null(*cfg, "mic_activation_mode") == json("vad")) audio_engine->start_mic_vad();
  } else {
    _snippet_active.store(false);
    audio_engine->stop_mic_vad();
    audio_engine->stop_loopback();
    // The open take ends first (its job is queued inside the stop), then the queue is emptied.
    if (audio_engine->mic_active()) audio_engine->stop_mic_capture();
    worker_queue->cancel_all();
  }
  _push_snapshot();
  return reply_ok({{"running", now_running}});
}

json DesktopWebViewBridge::ptt_down() { return _handle_mic_trigger_down(false); }
json DesktopWebViewBridge::ptt_chat_down() { return _handle_mic_trigger_down(true); }
void DesktopWebViewBridge::ptt_up() { _handle_mic_trigger_up(); }
void DesktopWebViewBridge::ptt_chat_up() { _handle_mic_trigger_up(); }

json DesktopWebViewBridge::_handle_mic_trigger_down(bool chat_only) {
  if (auto refused = trigger_refusal(*this, session_token.get()->empty(), must_upgrade.load(), true)) return *refused;
  const std::shared_ptr<const json> cfg = config_data.get();
  const std::string mode = mic_activation_mode(*cfg);
  audio_engine->mark_user_activity();
  const char* take_mode = chat_only ? "chat" : "voice";

  if (mode == "toggle") {
    if (audio_engine->mic_active()) {
      // The engine delivers the take inside the stop, so the handler still sees its chat flag.
      audio_engine->stop_mic_capture();
      _ptt_chat_only.store(false);
      return reply_ok({{"toggled", false}});
    }
    _ptt_chat_only.store(chat_only);
    _emit_qa_telemetry("ptt_down", {{"mode", take_mode}, {"trigger", "toggle"}});
    const json& timeout = member_or_null(*cfg, "silence_timeout_sec");
    audio_engine->start_mic_capture(true, timeout.is_null() ? 1.2 : py_float(timeout).value_or(1.2));
    return reply_ok({{"toggled", true}});
  }

  if (mode == "vad") {
    if (!running.load()) {
      running.store(true);
      if (enable_overlay) overlay_host->update_from_config(*cfg);
      if (captions_on(*cfg)) audio_engine->start_loopback();
      audio_engine->start_mic_vad();
      _emit_qa_telemetry("ptt_down", {{"mode", "vad"}, {"trigger", "vad_start"}});
      _push_snapshot();
      return reply_ok({{"vad", true}});
    }
    if (audio_engine->mic_vad_running()) {
      // Pauses hands-free listening only: the run and teammate capture go on.
      audio_engine->stop_mic_vad();
      return reply_ok({{"vad", false}});
    }
    audio_engine->start_mic_vad();
    _emit_qa_telemetry("ptt_down", {{"mode", "vad"}, {"trigger", "vad_resume"}});
    return reply_ok({{"vad", true}});
  }

  _ptt_chat_only.store(chat_only);
  const ForegroundWindowInfo fg = get_foreground_window_info(value_text(member_or_null(*cfg, "game_profile")));
  _emit_qa_telemetry("ptt_down", {{"mode", take_mode},
                                  {"trigger", mode},
                                  {"fg_exe", fg.exe},
                                  {"fg_title", fg.title},
                                  {"is_game", fg.is_game}});
  // A failed open is reported by the engine's own status line.
  audio_engine->start_mic_capture(false, std::nullopt);
  return reply_ok();
}

void DesktopWebViewBridge::_handle_mic_trigger_up() {
  if (mic_activation_mode(*config_data.get()) != "ptt") return;
  audio_engine->stop_mic_capture();  // the engine ignores a stop without an open take
  _ptt_chat_only.store(false);
}

json DesktopWebViewBridge::trigger_listen_snippet() {
  if (auto refused = trigger_refusal(*this, session_token.get()->empty(), must_upgrade.load(), true)) return *refused;
  audio_engine->mark_user_activity();
  _snippet_active.store(true);
  const bool was_listening = audio_engine->loopback_running();
  audio_engine->start_loopback();
  if (was_listening) return reply_ok();  // no status line, no timer: something else ends it

  _on_audio_status("Takım sesi 4.5 sn dinleniyor...");
  // Each snippet that starts capture numbers its timer; a timer acts only while its snippet is
  // the latest and still on, so the end of an old snippet never cuts a newer one short.
  const uint64_t seq = _snippet_timer_seq.fetch_add(1) + 1;
  const std::shared_ptr<DesktopWebViewBridge> self = shared_from_this();
  spawn_daemon("qv-listen-snippet", [self, seq] {
    sleep_for_seconds(kListenSnippetSec);
    if (self->_snippet_timer_seq.load() != seq) return;
    bool active = true;
    if (!self->_snippet_active.compare_exchange_strong(active, false)) return;
    if (self->_closed.load()) return;
    if (self->running.load() && captions_on(*self->config_data.get())) return;  // the run keeps it
    self->audio_engine->stop_loopback();
  });
  return reply_ok();
}

}  // namespace qv::main_shell
