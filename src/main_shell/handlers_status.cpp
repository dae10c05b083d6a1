// The capture engine's reports besides finished utterances: status lines, the level meter,
// rejected takes, accepted hotkeys and the two automatic pauses. They reach the page, the logs
// and the QA trail; none of them starts or stops capture (the engine has already acted).
#include <array>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/foreground_window.h"
#include "main_shell/page_script.h"
#include "main_shell/qa_trail.h"

namespace qv::main_shell {

using detail::flag_or;
using detail::member_or_null;
using detail::value_text;

namespace {

// Exact, case-sensitive markers of a status line that also deserves a warning toast.
constexpr std::array<std::string_view, 5> kWarnTokens = {"açılamadı", "bulunamadı", "yüklü değil",
                                                         "Çok kısa veya sessiz", "hatası"};

void warning_toast(DesktopWebViewBridge& bridge, const std::string& text) {
  bridge._eval_js(page_script("__qvShowToast", {text, true}));
}

// `data` followed by the foreground window's exe, pid, title and is_game.
json with_foreground(json data, const std::string& game_profile) {
  const json fg = to_json(get_foreground_window_info(game_profile));
  for (const auto& [key, value] : fg.items()) data[key] = value;
  return data;
}

}  // namespace

void DesktopWebViewBridge::_on_audio_status(const std::string& msg) {
  _log_event(msg);
  _eval_js(page_script("__qvAudioStatus", {msg}));
  for (std::string_view token : kWarnTokens) {
    if (msg.find(token) != std::string::npos) {
      warning_toast(*this, msg);
      return;
    }
  }
}

void DesktopWebViewBridge::_on_mic_level(double level, bool active) {
  // The channel keeps only the newest pending level, so the page never sees a backlog.
  _eval_js(mic_level_script(level, active, _ptt_chat_only.load()));
}

void DesktopWebViewBridge::_on_mic_rejected(double duration_sec, double rms, const std::string& reason) {
  if (!qa_log_target()) return;  // the record is all this does; no foreground query for nothing
  const std::shared_ptr<const json> cfg = config_data.get();
  _emit_qa_telemetry("mic_rejected", with_foreground({{"dur_sec", py_round(duration_sec, 3)},
                                                      {"rms", py_round(rms, 1)},
                                                      {"reason", reason},
                                                      {"mic_device", member_or_null(*cfg, "input_device_index")}},
                                                     detail::selected_game(*cfg, "")));
}

void DesktopWebViewBridge::_on_hotkey_event(const std::string& action, const std::string& key,
                                            const std::string& source) {
  std::optional<std::string> target = qa_log_target();
  if (!target) return;
  // The record takes its place and time now, before the hotkey's callback is queued, so it
  // still comes ahead of whatever that callback records; the foreground query and the write
  // follow on this thread once the callback is on its way.
  auto place = std::make_shared<QaTrail::Reservation>(_qa_trail->reserve());
  const double wall = wall_time_now();
  audio_engine->after_hotkey_handover([place, target = std::move(*target), wall,
                                       profile = detail::selected_game(*config_data.get(), ""),
                                       data = json{{"action", action}, {"key", key}, {"source", source}}] {
    try {
      place->fill(make_qa_record(target, "hotkey_fired", with_foreground(data, profile), wall));
    } catch (...) {
      // an unfilled place is given up when the last copy of this work goes
    }
  });
}

void DesktopWebViewBridge::_on_mic_vad_auto_paused(const std::string& reason) {
  _log_event("Mikrofon VAD koruma duraklatma: " + reason);
  // The run ends only when nothing else listens.
  if (!flag_or(*config_data.get(), "live_voice_caption_enabled", true) && !audio_engine->loopback_running()) {
    running.store(false);
  }
  _push_snapshot();
  warning_toast(*this, "Uzun süre konuşma algılanmadığı için serbest mikrofon dinlemesi otomatik duraklatıldı.");
}

void DesktopWebViewBridge::_on_loopback_auto_paused(const std::string& reason) {
  {
    std::lock_guard<std::recursive_mutex> lock(_config_lock);
    json cfg = *config_data.get();
    cfg["live_voice_caption_enabled"] = false;
    config_data.store(std::move(cfg));
  }
  _persist_config();  // a failed save skips the rest
  _log_event("Loopback koruma duraklatma: " + reason);
  _push_snapshot();
  warning_toast(*this,
                "Uzun süre hareketsizlik veya sürekli gürültü nedeniyle Sürekli Ses Altyazısı otomatik duraklatıldı.");
}

}  // namespace qv::main_shell
