#pragma once
// The capture engine as its users (the bridge) see it: the eight callbacks it reports through,
// the voice-behaviour settings, and the interface of the calls they make, so a test can put a
// fake in its place. make_live_capture_engine() gives the real engine behind it.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "relay_kit/ring_buffer.h"

namespace qv::sound_core {

// The tail guards the engine keeps after own speech and after an own key stroke; callers of the
// interface pass them, the engine's own methods default to them.
inline constexpr double kTtsTailGuardSec = 0.38;
inline constexpr double kSyntheticKeyTailGuardSec = 0.12;

// Each runs synchronously on the engine thread that produces the event; an empty one is absent.
struct CaptureEngineCallbacks {
  using UtteranceCallback = std::function<void(const std::string& wav_bytes, double duration_sec)>;
  using StatusCallback = std::function<void(const std::string& msg)>;
  using ReasonCallback = std::function<void(const std::string& reason)>;
  using LevelCallback = std::function<void(double level, bool active)>;
  using HotkeyEventCallback =
      std::function<void(const std::string& action, const std::string& key_name, const std::string& source)>;
  using RejectedCallback = std::function<void(double duration_sec, double rms, const std::string& reason)>;

  UtteranceCallback on_mic_utterance;
  UtteranceCallback on_loopback_utterance;
  StatusCallback on_status;
  ReasonCallback on_loopback_auto_paused;
  LevelCallback on_mic_level;
  ReasonCallback on_mic_vad_auto_paused;
  HotkeyEventCallback on_hotkey_event;
  RejectedCallback on_mic_rejected;
};

// Parameters of configure_voice_behavior; each has its default when left out.
struct VoiceBehavior {
  double silence_timeout_sec = 1.2;
  double idle_auto_pause_sec = 180.0;
  double loopback_rms_threshold = 110.0;
  double mic_rms_threshold = 95.0;
};

// The zero-argument hotkey actions, keyed by the engine's callback names.
using HotkeyCallbacks = std::map<std::string, std::function<void()>>;

class CaptureEnginePort {
 public:
  virtual ~CaptureEnginePort() = default;
  virtual void set_mic_clarity_boost(bool enabled) = 0;
  virtual void configure_voice_behavior(const VoiceBehavior& behavior) = 0;
  // Device indexes as the settings hold them; null selects the system default.
  virtual void configure_devices(const nlohmann::ordered_json& input_device_index,
                                 const nlohmann::ordered_json& loopback_device_index) = 0;
  virtual void shutdown() = 0;

  // --- Translation delivery: the echo gate around own speech and the marks of own key strokes ---
  virtual void begin_tts_playback() = 0;
  virtual void end_tts_playback(double tail_guard_sec) = 0;
  virtual void begin_synthetic_key(const std::string& key_name) = 0;
  virtual void end_synthetic_key(const std::string& key_name, double tail_guard_sec) = 0;
  // --- Settings save, page-loaded start-up, poll loop and hotkeys ---------------------------
  // Teammate listening and hands-free capture; a start that already runs changes nothing.
  virtual bool start_loopback() = 0;
  virtual void stop_loopback() = 0;
  virtual bool start_mic_vad() = 0;
  virtual void stop_mic_vad() = 0;
  virtual bool loopback_running() = 0;
  virtual bool mic_vad_running() = 0;
  virtual bool mic_active() = 0;
  // Closes the push-to-talk take: (WAV bytes, seconds), or ("", 0.0); a usable take goes to
  // the finished-utterance callback.
  virtual std::pair<std::string, double> stop_mic_capture() = 0;
  // Whether the key-state poller runs.
  virtual bool win32_keypoll_active() = 0;
  // The number of keyboard hooks registered now.
  virtual size_t hotkey_hook_count() = 0;
  // Replaces every earlier registration; `bindings` are the eight hotkey settings.
  virtual bool register_dynamic_hotkeys(const std::map<std::string, std::string>& bindings,
                                        const HotkeyCallbacks& callbacks) = 0;
  virtual bool are_hotkeys_healthy() = 0;
  // For the hotkey-event callback: `work` runs on the reporting thread once the event's own
  // callback is queued, so that callback never waits for it; at once outside a report.
  virtual void after_hotkey_handover(std::function<void()> work) = 0;
  // Restarts the idle guard's clock of teammate listening.
  virtual void mark_user_activity() = 0;

  // --- Microphone takes of the push-to-talk and toggle triggers ---------------------------------
  // Opens a take (ends hands-free listening first); true at once while one is open. With
  // `auto_stop_on_silence` the engine closes it after `silence_timeout_sec` of quiet (held within
  // 0.5..4.0 s; absent: its own setting).
  virtual bool start_mic_capture(bool auto_stop_on_silence, std::optional<double> silence_timeout_sec) = 0;
  // The take closes with stop_mic_capture, declared with the block above.
  // --- Page utilities ---------------------------------------------------------------------------
  // Records the microphone for `duration_sec`, plays it back on the headphones at
  // `headphone_volume` (0..1) and answers the engine's test result as the page receives it.
  // Blocks the caller for the recording and the playback.
  virtual nlohmann::ordered_json run_mic_clarity_test(double duration_sec, double headphone_volume) = 0;
};

// The real capture engine behind the interface; constructing it opens nothing.
std::shared_ptr<CaptureEnginePort> make_live_capture_engine(std::shared_ptr<relay_kit::AudioRingBuffer> ring_buffer,
                                                            CaptureEngineCallbacks callbacks);

}  // namespace qv::sound_core
