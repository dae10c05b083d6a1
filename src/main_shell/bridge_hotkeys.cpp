// The bridge's side of the global hotkeys: handing the engine the bindings with the ten bridge
// actions, re-registering when the engine's hooks have died, and the team-listening toggle.
#include <string>

#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "sound_core/hotkeys.h"

namespace qv::main_shell {

using detail::flag_or;

HotkeyCallbacks DesktopWebViewBridge::_hotkey_callbacks() {
  // The engine keeps these for as long as the registration lives: a weak reference keeps
  // them from keeping the bridge alive, and they do nothing once it is gone.
  const std::weak_ptr<DesktopWebViewBridge> weak = weak_from_this();
  auto action = [weak](void (*run)(DesktopWebViewBridge&)) -> std::function<void()> {
    return [weak, run] {
      if (std::shared_ptr<DesktopWebViewBridge> b = weak.lock()) run(*b);
    };
  };
  using B = DesktopWebViewBridge;
  return {
      {"on_ptt_down", action([](B& b) { b.ptt_down(); })},
      {"on_ptt_up", action([](B& b) { b.ptt_up(); })},
      {"on_ptt_chat_down", action([](B& b) { b.ptt_chat_down(); })},
      {"on_ptt_chat_up", action([](B& b) { b.ptt_chat_up(); })},
      {"on_toggle_loopback", action([](B& b) { b._toggle_loopback_hotkey(); })},
      {"on_cycle_target_lang", action([](B& b) { b.cycle_target_language(); })},
      {"on_callout", action([](B& b) { b._on_callout_hotkey(); })},
      {"on_screen_read", action([](B& b) { b._on_screen_read_hotkey(); })},
      {"on_toggle_overlay", action([](B& b) { b.toggle_overlay_visibility(); })},
      {"on_toggle_lock", action([](B& b) { b.toggle_overlay_lock(); })},
  };
}

bool DesktopWebViewBridge::_register_hotkeys_from_config() {
  if (!enable_hotkeys) return true;
  const std::shared_ptr<const json> cfg = config_data.get();
  const bool ok =
      audio_engine->register_dynamic_hotkeys(sound_core::hotkey_bindings_from_settings(*cfg), _hotkey_callbacks());
  if (ok) {
    _log_event("Kısayol kancaları aktif (" + std::to_string(audio_engine->hotkey_hook_count()) + " kanca).");
  } else {
    _log_event("Kısayol kancaları kaydedilemedi.");
  }
  return ok;
}

void DesktopWebViewBridge::_ensure_hotkeys_healthy() {
  if (!enable_hotkeys || _closed.load()) return;
  if (audio_engine->are_hotkeys_healthy()) return;
  _log_event("Global kısayol kancası yenileniyor...");
  _register_hotkeys_from_config();
}

void DesktopWebViewBridge::_toggle_loopback_hotkey() {
  auto store_caption_setting = [this](bool on) {
    std::lock_guard<std::recursive_mutex> lock(_config_lock);
    json cfg = *config_data.get();
    cfg["live_voice_caption_enabled"] = on;
    config_data.store(std::move(cfg));
    _persist_config();
  };

  bool cfg_on = false;
  {
    std::lock_guard<std::recursive_mutex> lock(_config_lock);
    cfg_on = flag_or(*config_data.get(), "live_voice_caption_enabled", false);
  }
  const bool is_active = audio_engine->loopback_running() || (running.load() && cfg_on);

  if (is_active) {
    _snippet_active.store(false);  // a listen snippet's end no longer stops capture itself
    store_caption_setting(false);
    audio_engine->stop_loopback();
    if (!audio_engine->mic_vad_running() && !audio_engine->mic_active()) running.store(false);
    if (enable_overlay) overlay_host->show_notice("Takım Dinleme", "F11", "KAPALI", 1800);
    _push_snapshot();
    _on_audio_status("Takım dinleme durduruldu.");
    return;
  }

  if (session_token.get()->empty() || must_upgrade.load()) return;
  if (!_require_voice_consent_or_prompt()) return;
  audio_engine->mark_user_activity();
  store_caption_setting(true);
  running.store(true);
  audio_engine->start_loopback();
  if (enable_overlay) overlay_host->show_notice("Takım Dinleme", "F11", "AÇIK", 1800);
  _push_snapshot();
  _on_audio_status("Takım sesi dinleniyor...");
}

}  // namespace qv::main_shell
