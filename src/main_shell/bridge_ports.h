#pragma once
// What the bridge asks of the capture engine, the overlay host and the screen chat reader,
// reduced to the calls the bridge makes. The bridge builds each through a factory, so a test
// can put a fake in place. The defaults are the real ones: the capture engine, the overlay host
// thread (overlay_host_worker.h), the screen chat reader.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/py_value.h"
#include "hud_panes/callout_menu.h"
#include "relay_kit/ring_buffer.h"
#include "sound_core/region_picker.h"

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

// The ten zero-argument hotkey actions, keyed by the engine's callback names.
using HotkeyCallbacks = std::map<std::string, std::function<void()>>;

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
  virtual bool start_mic_capture(bool auto_stop_on_silence = false,
                                 std::optional<double> silence_timeout_sec = std::nullopt) = 0;
  // The take closes with stop_mic_capture, declared with the block above.
  // --- Page utilities ---------------------------------------------------------------------------
  // Records the microphone for `duration_sec`, plays it back on the headphones at
  // `headphone_volume` (0..1) and answers the engine's test result as the page receives it.
  // Blocks the caller for the recording and the playback.
  virtual json run_mic_clarity_test(double duration_sec, double headphone_volume) = 0;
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
  // --- Settings save and the team-listening notice --------------------------------------------
  // Keeps a copy of the settings and, unless the overlay is hidden and not running, applies them.
  virtual void update_from_config(const json& cfg) = 0;
  virtual void show_notice(const std::string& title, const std::string& subtitle, const std::string& detail,
                           int duration_ms) = 0;

  // --- Start of live translation ------------------------------------------------------------------
  // Starts the overlay thread unless it runs (or the host is shut down); waits for its start-up,
  // at most 3.5 s.
  virtual void ensure_started() = 0;
  // --- Page utilities ---------------------------------------------------------------------------
  // Queues a preview of the overlay built from the settings `cfg`; not awaited.
  virtual void show_test_overlay(const json& cfg) = 0;
  // --- Quick callouts -----------------------------------------------------------------------------
  // Called on the overlay thread with the chosen pair's label and phrase, after the menu closed.
  using CalloutSelectCallback = hud_panes::TacticalQuickMenuPopup::SelectCallback;
  // Replaces the host's own settings copy; the snapshot is never changed after it is handed over.
  virtual void replace_config(std::shared_ptr<const json> snapshot) = 0;
  // Queues a toggle of the callout menu (opens it, or closes an open one); false when the overlay
  // thread is not ready or is stopping.
  virtual bool open_callout_popup(const std::string& game_profile, const std::vector<hud_panes::CalloutPair>& callouts,
                                  CalloutSelectCallback on_select) = 0;
};

// The reader's two calls: scans (one at a time, under the bridge's _ocr_lock) and resets (from
// page calls, never waiting for a scan's recognition).
class ScreenReaderPort {
 public:
  virtual ~ScreenReaderPort() = default;
  virtual void reset() = 0;
  // The new chat lines of `region` (a capture region or a rectangle in the picker's form).
  virtual std::vector<std::string> scan_region(const json& region, bool force_all, int64_t max_lines) = 0;

  // --- Page utilities ---------------------------------------------------------------------------
  // The interactive picker of the chat region, on the calling thread; nothing when cancelled.
  virtual std::optional<sound_core::ScreenRegion> pick_screen_region_interactive() = 0;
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

// The overlay host thread (overlay_host_worker.cpp); constructing it starts nothing.
std::shared_ptr<OverlayHostPort> make_overlay_host_worker(const json& initial_config,
                                                          OverlayGeometryCallback on_geometry_change,
                                                          OverlayErrorCallback on_error);

// The ports the running client uses; any factory left empty in a test's BridgePorts is taken
// from here.
BridgePorts default_bridge_ports();

}  // namespace qv::main_shell
