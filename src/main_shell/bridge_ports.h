#pragma once
// What the bridge asks of the capture engine (sound_core/capture_engine_port.h), the overlay host and the screen chat reader,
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
#include "sound_core/capture_engine_port.h"
#include "sound_core/region_picker.h"

namespace qv::main_shell {

// The capture engine's interface lives beside the engine.
using sound_core::CaptureEngineCallbacks;
using sound_core::CaptureEnginePort;
using sound_core::HotkeyCallbacks;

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
