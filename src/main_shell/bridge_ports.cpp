#include "main_shell/bridge_ports.h"

#include <mutex>

namespace qv::main_shell {
namespace {

// Stand-in until the capture engine lands: keeps the last values it was given.
class RecordedCaptureEngine : public CaptureEnginePort {
 public:
  RecordedCaptureEngine(std::shared_ptr<relay_kit::AudioRingBuffer> ring_buffer, CaptureEngineCallbacks callbacks)
      : ring_buffer_(std::move(ring_buffer)), callbacks_(std::move(callbacks)) {}
  void set_mic_clarity_boost(bool enabled) override {
    std::lock_guard<std::mutex> lock(mutex_);
    mic_clarity_boost_ = enabled;
  }
  void configure_voice_behavior(const VoiceBehaviorArgs& args) override {
    std::lock_guard<std::mutex> lock(mutex_);
    voice_ = args;
  }
  void configure_devices(const json& input_device_index, const json& loopback_device_index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    input_device_index_ = input_device_index;
    loopback_device_index_ = loopback_device_index;
  }
  void shutdown() override {}

 private:
  std::shared_ptr<relay_kit::AudioRingBuffer> ring_buffer_;
  CaptureEngineCallbacks callbacks_;
  std::mutex mutex_;
  bool mic_clarity_boost_ = true;
  VoiceBehaviorArgs voice_;
  json input_device_index_;
  json loopback_device_index_;
};

class RecordedOverlayHost : public OverlayHostPort {
 public:
  RecordedOverlayHost(json config, OverlayGeometryCallback on_geometry_change, OverlayErrorCallback on_error)
      : config_(std::move(config)), on_geometry_change_(std::move(on_geometry_change)), on_error_(std::move(on_error)) {}
  void shutdown() override {}

 private:
  json config_;
  OverlayGeometryCallback on_geometry_change_;
  OverlayErrorCallback on_error_;
};

class RecordedScreenReader : public ScreenReaderPort {};

}  // namespace

BridgePorts default_bridge_ports() {
  BridgePorts p;
  p.make_audio_engine = [](std::shared_ptr<relay_kit::AudioRingBuffer> ring, CaptureEngineCallbacks callbacks) {
    return std::make_shared<RecordedCaptureEngine>(std::move(ring), std::move(callbacks));
  };
  p.make_overlay_host = [](const json& cfg, OverlayGeometryCallback geometry, OverlayErrorCallback error) {
    return std::make_shared<RecordedOverlayHost>(cfg, std::move(geometry), std::move(error));
  };
  p.make_screen_ocr = [] { return std::make_shared<RecordedScreenReader>(); };
  return p;
}

}  // namespace qv::main_shell
