/*
 * Adapts the live capture engine to the abstract port, so users of the port depend on neither the
 * engine's class nor its optional arguments. The factory at the end builds one adapter, whose
 * constructor creates the engine it forwards to for the rest of its life. Calls run on the
 * caller's thread and add no lock or state of their own, so blocking and thread rules are those of
 * the engine. Device settings are translated from JSON on the way in and the microphone test's
 * result to JSON on the way out.
 */
#include "sound_core/capture_engine_port.h"

#include <cmath>
#include <cstdint>

#include "sound_core/capture_engine.h"

namespace qv::sound_core {
namespace {

// A device index as the settings hold it: an integral number selects that device; null, or any
// other value, the system default.
std::optional<int> device_index(const nlohmann::ordered_json& v) {
  if (v.is_number_integer()) return static_cast<int>(v.get<int64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // A whole-valued float counts as an index: 2.0 selects device 2, while 2.5 falls through to
    // the default. The 1e9 bound keeps the cast inside int's range, since converting a larger
    // double would be undefined behaviour.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e9) return static_cast<int>(d);
  }
  // Strings and booleans also end here, because the JSON library does not class them as numbers:
  // "3" gives the default, not device 3.
  return std::nullopt;
}

// The engine behind the interface: each call forwards, the device indexes and the test result converted.
class LiveCaptureEngine : public CaptureEnginePort {
 public:
  LiveCaptureEngine(std::shared_ptr<relay_kit::AudioRingBuffer> ring_buffer, CaptureEngineCallbacks cb) {
    LiveAudioCaptureEngine::Options o;
    // Assigning through the base moves all eight callbacks at once and leaves the other options at
    // their defaults, such as the 16000 sample rate.
    static_cast<CaptureEngineCallbacks&>(o) = std::move(cb);
    o.ring_buffer = std::move(ring_buffer);
    engine_ = LiveAudioCaptureEngine::create(std::move(o));
  }
  void set_mic_clarity_boost(bool enabled) override { engine_->set_mic_clarity_boost(enabled); }
  void configure_voice_behavior(const VoiceBehavior& behavior) override {
    engine_->configure_voice_behavior(behavior);
  }
  void configure_devices(const nlohmann::ordered_json& input_device_index,
                         const nlohmann::ordered_json& loopback_device_index) override {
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
  // No threshold is passed, so the engine receives an absent value rather than a number.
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
    // A static call: it does not touch engine_.
    LiveAudioCaptureEngine::after_hotkey_handover(std::move(work));
  }
  void mark_user_activity() override { engine_->mark_user_activity(); }

  // --- Microphone takes ---
  bool start_mic_capture(bool auto_stop_on_silence, std::optional<double> silence_timeout_sec) override {
    // The port offers no length limit, so the engine's default of 12.0 seconds applies to each
    // take started here.
    return engine_->start_mic_capture(auto_stop_on_silence, silence_timeout_sec);
  }
  // --- Page utilities ---------------------------------------------------------------------------
  nlohmann::ordered_json run_mic_clarity_test(double duration_sec, double headphone_volume) override {
    return engine_->run_mic_clarity_test(duration_sec, headphone_volume).to_json();
  }

 private:
  // Set once in the constructor and dereferenced unchecked by the forwards. Destroying the adapter
  // only drops this reference; it does not call shutdown().
  std::shared_ptr<LiveAudioCaptureEngine> engine_;
};

}  // namespace

std::shared_ptr<CaptureEnginePort> make_live_capture_engine(std::shared_ptr<relay_kit::AudioRingBuffer> ring_buffer,
                                                            CaptureEngineCallbacks callbacks) {
  return std::make_shared<LiveCaptureEngine>(std::move(ring_buffer), std::move(callbacks));
}

}  // namespace qv::sound_core
