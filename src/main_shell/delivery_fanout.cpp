// Where every finished translation ends: the own-chat record, the clipboard, game-chat typing,
// the speech queue with a subtitle held for the length of the speech, the overlay, the page's
// feed and a QA event, in that order. Delivery waits for none of its outputs; the speech
// callbacks run later on the playback worker and reach the bridge only through a weak reference.
#include <stdexcept>

#include "common/clock.h"
#include "common/tolerated.h"
#include "common/unicode.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/delivery_speech.h"
#include "main_shell/page_script.h"
#include "platform/clipboard.h"
#include "relay_kit/redaction.h"

namespace qv::main_shell {
namespace {

using detail::member_or_null;
using detail::value_text;
using detail::flag_or;

constexpr const char* kBlockedMarker = "[ENGELLENDİ]";
constexpr const char* kTrollPreset = "bassboost_troll";
constexpr double kToastIntervalSec = 5.0;
constexpr int kGhostHoldMs = 1600;

using WeakBridge = std::weak_ptr<DesktopWebViewBridge>;

// A volume setting in percent as a factor; a value float() refuses ends the delivery.
double volume_factor(const json& cfg, const char* key, double fallback_percent) {
  const json& raw = member_or_null(cfg, key);
  const std::optional<double> percent = cfg.contains(key) ? py_float(raw) : std::optional<double>(fallback_percent);
  if (!percent) throw std::invalid_argument(std::string("could not convert to float: ") + key + "=" + py_text(raw));
  return *percent / 100.0;
}

// The game's output device; a value int() refuses, or one past the device numbers, is none.
std::optional<int> game_device(const json& cfg) {
  const std::optional<int64_t> index = py_int(member_or_null(cfg, "game_output_device_index"));
  if (!index || *index < INT32_MIN || *index > INT32_MAX) return std::nullopt;
  return static_cast<int>(*index);
}

// A language setting as text; a missing or empty one is `fallback`.
std::string lang_setting(const json& cfg, const char* key, const char* fallback) {
  return value_text(member_or_null(cfg, key), fallback);
}

// The setting as it is, or an empty text when absent.
json setting_or_empty(const json& cfg, const char* key) { return cfg.contains(key) ? member_or_null(cfg, key) : json(""); }

bool advanced_on(const json& states, const char* key) { return py_truthy(member_or_null(states, key)); }

// Start and end callbacks of one speech job: the echo gate, the QA events and, when the subtitle
// was deferred to the speech, the held subtitle.
struct PlaybackCallbacks {
  sound_core::TtsCallback start, end;
};

PlaybackCallbacks playback_callbacks(const WeakBridge& weak, const std::string& prefix, const std::string& preset,
                                     const std::string& original, const std::string& translated,
                                     std::shared_ptr<const json> cfg_snapshot, bool synced_ghost) {
  PlaybackCallbacks cb;
  cb.start = [weak, prefix, preset, original, translated, cfg_snapshot, synced_ghost] {
    const std::shared_ptr<DesktopWebViewBridge> b = weak.lock();
    if (!b) return;
    b->_tts_playback_started(prefix, preset, original, translated, cfg_snapshot, synced_ghost);
  };
  cb.end = [weak, prefix, preset, synced_ghost] {
    const std::shared_ptr<DesktopWebViewBridge> b = weak.lock();
    if (!b) return;
    b->_tts_playback_ended(prefix, preset, synced_ghost);
  };
  return cb;
}

}  // namespace

void DesktopWebViewBridge::_tts_playback_started(const std::string& prefix, const std::string& preset,
                                                 const std::string& original, const std::string& translated,
                                                 const std::shared_ptr<const json>& cfg_snapshot, bool synced_ghost) {
  audio_engine->begin_tts_playback();
  _emit_qa_telemetry("tts_playback_start", json{{"prefix", prefix}, {"preset", preset}, {"text", translated}});
  if (synced_ghost) overlay_host->show_synced_ghost(prefix, original, translated, cfg_snapshot);
}

void DesktopWebViewBridge::_tts_playback_ended(const std::string& prefix, const std::string& preset, bool synced_ghost) {
  audio_engine->end_tts_playback(sound_core::kTtsTailGuardSec);
  _emit_qa_telemetry("tts_playback_end", json{{"prefix", prefix}, {"preset", preset}});
  if (synced_ghost) overlay_host->release_synced_ghost(kGhostHoldMs);
}

void DesktopWebViewBridge::_deliver_translation(const std::string& prefix, const std::string& original,
                                                const std::string& translated, const std::string& source_tag,
                                                bool chat_only, const json& stt_meta) {
  // 1-4. Nothing at all for a blank line; a blocked one only reaches the overlay, feed and event.
  const std::string clean_tr = py_strip(translated);
  if (clean_tr.empty() && py_strip(original).empty()) return;
  const bool blocked = clean_tr == kBlockedMarker;
  const std::set<std::string> killed = _killed_features_for_game();
  bool defer_ghost_to_tts = false;

  if (!blocked) {
    const std::shared_ptr<const json> cfg = config_data.get();
    const std::shared_ptr<const json> advanced = _advanced_states.get();
    const bool own = prefix == "SEN";
    // 5-7. Own chat record, clipboard, game chat.
    if (own) {
      _record_own_sent(translated);
      _record_own_sent(original);
      if (flag_or(*cfg, "auto_copy_translation", true)) {
        ignoring_failure("the delivery goes on without the clipboard", [&] { win::clipboard_copy(translated); });
      }
      if (advanced_on(*advanced, "auto_chat") && !killed.count("auto_chat")) _send_auto_chat_async(translated);
    }

    // 9. Speech preparation, for every line that is not blocked.
    const std::string voice_gender = detail::normalized_voice_gender(*cfg);
    sound_core::TtsSynthesizer synthesizer = _build_commercial_tts_synthesizer();
    const std::shared_ptr<const json> cfg_snapshot = config_data.get();
    const json& snap = *cfg_snapshot;
    const json& overlay_mode = member_or_null(snap, "overlay_mode");
    const bool hud_banner_active = enable_overlay && flag_or(snap, "show_overlay", true) &&
                                   overlay_mode.is_string() && overlay_mode.get_ref<const std::string&>() == "hud_banner";
    const WeakBridge weak = weak_from_this();
    const auto on_error = [weak](const std::string& message) {
      if (const std::shared_ptr<DesktopWebViewBridge> b = weak.lock()) b->_on_tts_error(message);
    };

    const std::optional<int> device = game_device(snap);
    const bool mon_hp = flag_or(snap, "monitor_headphone", true);
    if (synthesizer && flag_or(snap, "headphone_tts_enabled", true) && prefix == "TAKIM") {
      // 10. A teammate's line, on the headphones only, ahead of waiting speech.
      _record_recent_tts(translated);
      _record_recent_tts(original);
      defer_ghost_to_tts = hud_banner_active;
      sound_core::TtsPlaybackJob job;
      job.headphone_volume = volume_factor(snap, "headphone_volume", 25);
      job.lang_code = lang_setting(snap, "source_lang", "tr");
      job.text = translated;
      job.preset = "normal";
      job.game_device_index = std::nullopt;
      job.game_volume = 0.0;
      job.monitor_headphone = true;
      job.synthesizer = std::move(synthesizer);
      job.voice_gender = voice_gender;
      PlaybackCallbacks cb =
          playback_callbacks(weak, prefix, "normal", original, translated, cfg_snapshot, hud_banner_active);
      job.on_playback_start = std::move(cb.start);
      job.on_playback_end = std::move(cb.end);
      job.on_error = on_error;
      job.priority_latest = true;
      _emit_qa_telemetry("tts_enqueued", json{{"prefix", prefix},
                                              {"preset", "normal"},
                                              {"lang", job.lang_code},
                                              {"text", translated},
                                              {"monitor_headphone", true},
                                              {"game_device_index", nullptr}});
      queue_tts_playback(std::move(job));
    } else if (!chat_only && synthesizer && own && (device || mon_hp)) {
      // 11. The player's own line, into the game and, with the monitor on, the headphones.
      std::string preset = value_text(member_or_null(snap, "voice_effect"), "normal");
      // Gated on the spelling the voice effects accept, so no other spelling slips past the toggle.
      if (py_lower(py_strip(preset)) == kTrollPreset &&
          (!advanced_on(*advanced, "voice_troll") || killed.count("voice_troll"))) {
        preset = "normal";
      }
      std::optional<std::string> ptt_key;
      if (advanced_on(*advanced, "auto_ptt") && !killed.count("auto_ptt")) {
        std::string key = py_strip(value_text(member_or_null(snap, "hotkey_game_ptt"), ""));
        if (!key.empty()) ptt_key = std::move(key);
      }
      defer_ghost_to_tts = hud_banner_active && mon_hp;
      const std::string lang = lang_setting(snap, "target_lang", "en");
      PlaybackCallbacks cb = playback_callbacks(weak, prefix, preset, original, translated, cfg_snapshot,
                                                hud_banner_active && mon_hp);
      _record_recent_tts(translated);
      _record_recent_tts(original);
      sound_core::TtsPlaybackJob job;
      job.text = translated;
      job.lang_code = lang;
      job.preset = preset;
      job.game_device_index = device;
      job.game_volume = volume_factor(snap, "game_volume", 40);
      job.monitor_headphone = mon_hp;
      job.headphone_volume = volume_factor(snap, "headphone_volume", 25);
      job.synthesizer = std::move(synthesizer);
      job.auto_ptt_key = ptt_key;
      job.voice_gender = voice_gender;
      job.on_playback_start = std::move(cb.start);
      job.on_playback_end = std::move(cb.end);
      job.on_error = on_error;
      job.on_synthetic_key_start = [weak](const std::string& key) {
        if (const std::shared_ptr<DesktopWebViewBridge> b = weak.lock()) b->audio_engine->begin_synthetic_key(key);
      };
      job.on_synthetic_key_end = [weak](const std::string& key) {
        if (const std::shared_ptr<DesktopWebViewBridge> b = weak.lock())
          b->audio_engine->end_synthetic_key(key, sound_core::kSyntheticKeyTailGuardSec);
      };
      _emit_qa_telemetry("tts_enqueued", json{{"prefix", prefix},
                                              {"preset", preset},
                                              {"lang", lang},
                                              {"text", translated},
                                              {"monitor_headphone", mon_hp},
                                              {"game_device_index", device ? json(*device) : json(nullptr)}});
      queue_tts_playback(std::move(job));
    }
  }

  // 12. Overlay: the settings of this moment, handed over as the snapshot the command keeps.
  if (enable_overlay) overlay_host->push_translation(prefix, original, translated, config_data.get(), defer_ghost_to_tts);

  // 13. Feed.
  const json item{{"prefix", prefix}, {"original", original}, {"translated", translated}, {"source_tag", source_tag}};
  _eval_js(page_script("__qvAppendFeed", {item}));

  // 14. Event.
  const std::shared_ptr<const json> cfg = config_data.get();
  _emit_qa_telemetry("translation_delivered", json{{"prefix", prefix},
                                                   {"original", original},
                                                   {"translated", translated},
                                                   {"source_tag", source_tag},
                                                   {"chat_only", chat_only},
                                                   {"game_profile", setting_or_empty(*cfg, "game_profile")},
                                                   {"source_lang", setting_or_empty(*cfg, "source_lang")},
                                                   {"target_lang", setting_or_empty(*cfg, "target_lang")},
                                                   {"stt_meta", stt_meta}});
}

void DesktopWebViewBridge::_on_tts_error(const std::string& err) {
  const std::string clean_err = relay_kit::redact_diagnostic_text(err.empty() ? "Sesli okuma başarısız." : err);
  _log_event("Sesli okuma (TTS) hatası: " + clean_err);
  const double now = monotonic_now();
  double last = _last_tts_err_toast_mono.load();
  // Two failures at the same moment: one of them wins the exchange, so one toast.
  do {
    if (now - last < kToastIntervalSec) return;
  } while (!_last_tts_err_toast_mono.compare_exchange_weak(last, now));
  _eval_js(page_script("__qvShowToast", {json("TTS uyarısı: " + clean_err), json(true)}));
}

}  // namespace qv::main_shell
