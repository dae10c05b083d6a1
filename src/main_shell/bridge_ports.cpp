/*
 * Fills the bridge's factories with the real implementations; the screen reader goes through a
 * small adapter that forwards each call, while the engine and overlay factories are plain
 * functions assigned as they are.
 */
#include "main_shell/bridge_ports.h"

#include <mutex>

#include "display_reader/chat_ocr_reader.h"
#include "sound_core/region_picker.h"

namespace qv::main_shell {
namespace {

// The reader behind the port: recognition by the system's OCR engine, the screen grabber.
class ScreenChatReader : public ScreenReaderPort {
 public:
  void reset() override { reader_.reset(); }
  std::vector<std::string> scan_region(const json& region, bool force_all, int64_t max_lines) override {
    return reader_.scan_region(region, {.force_all = force_all, .max_lines = max_lines});
  }
  // --- Page utilities ---------------------------------------------------------------------------
  std::optional<sound_core::ScreenRegion> pick_screen_region_interactive() override {
    // Does not go through reader_, so picking a region does not by itself reset the reader.
    return sound_core::pick_screen_region_interactive();
  }

 private:
  display_reader::ScreenChatOcrReader reader_;
};

}  // namespace

BridgePorts default_bridge_ports() {
  BridgePorts p;
  p.make_audio_engine = sound_core::make_live_capture_engine;
  p.make_overlay_host = make_overlay_host_worker;
  // Runs on each call of the factory, so every call yields a separate adapter owning its own
  // reader.
  p.make_screen_ocr = [] { return std::make_shared<ScreenChatReader>(); };
  return p;
}

}  // namespace qv::main_shell
