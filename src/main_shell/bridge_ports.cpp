#include "main_shell/bridge_ports.h"

#include <cmath>
#include <mutex>

#include "display_reader/chat_ocr_reader.h"
#include "sound_core/capture_engine.h"
#include "sound_core/region_picker.h"

namespace qv::main_shell {
namespace {

// A device index as the settings hold it: an integral number selects that device; null, or any
// other value, the system default.
std::optional<int> device_index(const json& v) {
  if (v.is_number_integer()) return static_cast<int>(v.get<int64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e9) return static_cast<int>(d);
  }
  return std::nullopt;
}

// The real capture engine behind the bridge's port; constructing it opens nothing.
class LiveCaptureEngine : public CaptureEnginePort {
 public:
  LiveCaptureEngine(std::shared_ptr<relay_kit::AudioRingBuffer> ring_buffer, CaptureEngineCallbacks cb) {
    sound_core::LiveAudioCaptureEngine::Options o;
    o.ring_buffer = std::move(ring_buffer);
    o.on_mic_utterance = std::move(cb.on_mic_utterance);
    o.on_loopback_utterance = std::move(cb.on_loopback_utterance);
    o.on_status = std::move(cb.on_status);
    o.on_loopback_auto_paused = std::move(cb.on_loopback_auto_paused);
    o.on_mic_level = std::move(cb.on_mic_level);
    o.on_mic_vad_auto_paused = std::move(cb.on_mic_vad_auto_paused);
    o.on_hotkey_event = std::move(cb.on_hotkey_event);
    o.on_mic_rejected = std::move(cb.on_mic_rejected);
    engine_ = sound_core::LiveAudioCaptureEngine::create(std::move(o));
  }
  void set_mic_clarity_boost(bool enabled) override { engine_->set_mic_clarity_boost(enabled); }
  void configure_voice_behavior(const VoiceBehaviorArgs& a) override {
    engine_->configure_voice_behavior(
        {a.silence_timeout_sec, a.idle_auto_pause_sec, a.loopback_rms_threshold, a.mic_rms_threshold});
  }
  void configure_devices(const json& input_device_index, const json& loopback_device_index) override {
    engine_->configure_devices(device_index(input_device_index), device_index(loopback_device_index));
  }
  void shutdown() override { engine_->shutdown(); }

  // --- Translation delivery ---
  void begin_tts_playback() override { engine_->begin_tts_playback(); }
  void end_tts_playback(double tail_guard_sec) override { engine_->end_tts_playback(tail_guard_sec); }
  void begin_synthetic_key(const std::string& key_name) override { engine_->begin_synthetic_key(key_name); }
  void end_synthetic_key(const std::string& key_name, double tail_guard_sec) override {
    engine_->end_synthetic_key(key_name, tail_guard_sec);
  }
  bool start_loopback() override { return engine_->start_loopback(); }
  void stop_loopback() override { engine_->stop_loopback(); }
  bool start_mic_vad() override { return engine_->start_mic_vad(); }
  void stop_mic_vad() override { engine_->stop_mic_vad(); }
  bool loopback_running() override { return engine_->loopback_running(); }
  bool mic_vad_running() override { return engine_->mic_vad_running(); }
  bool mic_active() override { return engine_->mic_active(); }
  std::pair<std::string, double> stop_mic_capture() override { return engine_->stop_mic_capture(); }
  bool win32_keypoll_active() override { return engine_->win32_keypoll_active(); }
  size_t hotkey_hook_count() override { return engine_->hotkey_hook_count(); }
  bool register_dynamic_hotkeys(const std::map<std::string, std::string>& bindings,
                                const HotkeyCallbacks& callbacks) override {
    return engine_->register_dynamic_hotkeys(bindings, callbacks);
  }
  bool are_hotkeys_healthy() override { return engine_->are_hotkeys_healthy(); }
  void after_hotkey_handover(std::function<void()> work) override {
    sound_core::LiveAudioCaptureEngine::after_hotkey_handover(std::move(work));
  }
  void mark_user_activity() override { engine_->mark_user_activity(); }

  // --- Microphone takes ---
  bool start_mic_capture(bool auto_stop_on_silence, std::optional<double> silence_timeout_sec) override {
    return engine_->start_mic_capture(auto_stop_on_silence, silence_timeout_sec);
  }
  // --- Page utilities ---------------------------------------------------------------------------
  json run_mic_clarity_test(double duration_sec, double headphone_volume) override {
    return engine_->run_mic_clarity_test(duration_sec, headphone_volume).to_json();
  }

 private:
  std::shared_ptr<sound_core::LiveAudioCaptureEngine> engine_;
};

// The reader behind the port: recognition by the system's OCR engine, the screen grabber.
class ScreenChatReader : public ScreenReaderPort {
 public:
  void reset() override { reader_.reset(); }
  std::vector<std::string> scan_region(const json& region, bool force_all, int64_t max_lines) override {
    return reader_.scan_region(region, {.force_all = force_all, .max_lines = max_lines});
  }
  // --- Page utilities ---------------------------------------------------------------------------
  std::optional<sound_core::ScreenRegion> pick_screen_region_interactive() override {
    return sound_core::pick_screen_region_interactive();
  }

 private:
  display_reader::ScreenChatOcrReader reader_;
};

}  // namespace

BridgePorts default_bridge_ports() {
  BridgePorts p;
  p.make_audio_engine = [](std::shared_ptr<relay_kit::AudioRingBuffer> ring,
                           CaptureEngineCallbacks callbacks) -> std::shared_ptr<CaptureEnginePort> {
    return std::make_shared<LiveCaptureEngine>(std::move(ring), std::move(callbacks));
  };
  p.make_overlay_host = make_overlay_host_worker;
  p.make_screen_ocr = [] { return std::make_shared<ScreenChatReader>(); };
  return p;
}

}  // namespace qv::main_shell
