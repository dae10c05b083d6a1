#pragma once
// What the bridge asks of the capture engine, the overlay host and the screen chat reader,
// reduced to the calls the bridge makes. The bridge builds each through a factory, so a test
// can put a fake in place; the defaults here only record what they are given and open no
// device, window or OCR engine.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/py_value.h"
#include "relay_kit/ring_buffer.h"

namespace qv::main_shell {

// The eight callbacks the capture engine reports through; each runs on an engine thread.
struct CaptureEngineCallbacks {
  std::function<void(const std::string& wav_bytes, double duration_sec)> on_mic_utterance;
  std::function<void(const std::string& wav_bytes, double duration_sec)> on_loopback_utterance;
  std::function<void(const std::string& msg)> on_status;
  std::function<void(const std::string& reason)> on_loopback_auto_paused;
  std::function<void(double level, bool active)> on_mic_level;
  std::function<void(const std::string& reason)> on_mic_vad_auto_paused;
  std::function<void(const std::string& action, const std::string& key, const std::string& source)> on_hotkey_event;
  std::function<void(double duration_sec, double rms, const std::string& reason)> on_mic_rejected;
};

// The engine's keyword arguments of configure_voice_behavior; left-out ones keep these values.
struct VoiceBehaviorArgs {
  double silence_timeout_sec = 1.2;
  double idle_auto_pause_sec = 180.0;
  double loopback_rms_threshold = 110.0;
  double mic_rms_threshold = 95.0;
};

class CaptureEnginePort {
 public:
  virtual ~CaptureEnginePort() = default;
  virtual void set_mic_clarity_boost(bool enabled) = 0;
  virtual void configure_voice_behavior(const VoiceBehaviorArgs& args) = 0;
  // Device indexes as the settings hold them; null selects the system default.
  virtual void configure_devices(const json& input_device_index, const json& loopback_device_index) = 0;
  virtual void shutdown() = 0;

  // --- Translation delivery: the echo gate around own speech and the marks of own key strokes ---
  virtual void begin_tts_playback() = 0;
  virtual void end_tts_playback(double tail_guard_sec = 0.38) = 0;
  virtual void begin_synthetic_key(const std::string& key_name) = 0;
  virtual void end_synthetic_key(const std::string& key_name, double tail_guard_sec = 0.12) = 0;
  // --- end translation delivery ---
};

class OverlayHostPort {
 public:
  virtual ~OverlayHostPort() = default;
  virtual void shutdown() = 0;

  // --- Translation delivery: each queues one command and returns at once ---
  // `cfg` is the settings snapshot the command reads when it runs.
  virtual void push_translation(const std::string& prefix, const std::string& original, const std::string& translated,
                                std::shared_ptr<const json> cfg, bool defer_ghost_to_tts = false) = 0;
  virtual void show_synced_ghost(const std::string& prefix, const std::string& original,
                                 const std::string& translated, std::shared_ptr<const json> cfg) = 0;
  virtual void release_synced_ghost(int hold_ms = 1600) = 0;
  // --- end translation delivery ---
};

class ScreenReaderPort {
 public:
  virtual ~ScreenReaderPort() = default;
};

using OverlayGeometryCallback = std::function<void(int x, int y, int w, int h)>;
using OverlayErrorCallback = std::function<void(const std::string& text)>;

struct BridgePorts {
  std::function<std::shared_ptr<CaptureEnginePort>(std::shared_ptr<relay_kit::AudioRingBuffer> ring_buffer,
                                                   CaptureEngineCallbacks callbacks)>
      make_audio_engine;
  std::function<std::shared_ptr<OverlayHostPort>(const json& initial_config, OverlayGeometryCallback on_geometry_change,
                                                 OverlayErrorCallback on_error)>
      make_overlay_host;
  std::function<std::shared_ptr<ScreenReaderPort>()> make_screen_ocr;
};

// The ports the running client uses; any factory left empty in a test's BridgePorts is taken
// from here.
BridgePorts default_bridge_ports();

}  // namespace qv::main_shell
