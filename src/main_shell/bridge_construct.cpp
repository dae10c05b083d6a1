// Construction of the bridge, in its fixed order. Nothing here starts a thread, sends a
// request or opens a device; the identity step is the only one that touches the disk.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "common/atomic_file.h"
#include "common/unicode.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_config.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/start_errors.h"
#include "relay_kit/redaction.h"
#include "relay_kit/version_policy.h"

#ifndef QV_DEFAULT_SERVER_URL
#error "QV_DEFAULT_SERVER_URL comes from the build (src/main_shell/CMakeLists.txt)"
#endif

namespace qv::main_shell {
namespace {

namespace fs = std::filesystem;

// The bridge as its collaborators' callbacks see it: set by create() once the object exists,
// so a callback never keeps the bridge alive and does nothing before or after it.
class SelfRef {
 public:
  // Collaborators may call lock() from their own threads while create() is still storing the
  // pointer, and a weak_ptr may not be written and read at once without the mutex.
  void set(const std::shared_ptr<DesktopWebViewBridge>& bridge) {
    std::lock_guard<std::mutex> lock(mutex_);
    bridge_ = bridge;
  }
  // The returned pointer keeps the bridge alive until the caller drops it, so a handler that has
  // begun can finish even if the last other owner lets go meanwhile. It is empty before set() and
  // once the bridge is gone.
  std::shared_ptr<DesktopWebViewBridge> lock() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bridge_.lock();
  }

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<DesktopWebViewBridge> bridge_;
};

// The first non-empty source wins: the caller's address, then QV_SERVER_URL, then the build's
// default. A variable that is set but empty counts as unset. Surrounding whitespace is removed
// before the trailing slash, because a space after the slash would otherwise shield it: "host/ "
// becomes "host/" and then "host".
std::string effective_server_url(const std::string& given) {
  std::string address = given;
  if (address.empty()) {
    const char* env = std::getenv("QV_SERVER_URL");
    address = env ? env : "";
  }
  if (address.empty()) address = DEFAULT_SERVER_URL();
  return py_rstrip(py_strip(address), "/");
}

// Each callback captures the SelfRef and not the bridge. The bridge owns the engine and the engine
// holds these callbacks, so a strong pointer to the bridge here would form a cycle that is never
// freed.
CaptureEngineCallbacks engine_callbacks(const std::shared_ptr<SelfRef>& self) {
  CaptureEngineCallbacks c;
  c.on_mic_utterance = [self](const std::string& wav, double dur) {
    if (auto b = self->lock()) b->_on_mic_utterance(wav, dur);
  };
  c.on_loopback_utterance = [self](const std::string& wav, double dur) {
    if (auto b = self->lock()) b->_on_loopback_utterance(wav, dur);
  };
  c.on_status = [self](const std::string& msg) {
    if (auto b = self->lock()) b->_on_audio_status(msg);
  };
  c.on_loopback_auto_paused = [self](const std::string& reason) {
    if (auto b = self->lock()) b->_on_loopback_auto_paused(reason);
  };
  c.on_mic_level = [self](double level, bool active) {
    if (auto b = self->lock()) b->_on_mic_level(level, active);
  };
  c.on_mic_vad_auto_paused = [self](const std::string& reason) {
    if (auto b = self->lock()) b->_on_mic_vad_auto_paused(reason);
  };
  c.on_hotkey_event = [self](const std::string& action, const std::string& key, const std::string& source) {
    if (auto b = self->lock()) b->_on_hotkey_event(action, key, source);
  };
  c.on_mic_rejected = [self](double dur, double rms, const std::string& reason) {
    if (auto b = self->lock()) b->_on_mic_rejected(dur, rms, reason);
  };
  return c;
}

using detail::member_or_null;

}  // namespace

// The function-local static is built on first use, so the address is ready even for code that runs
// during static initialisation of another source file.
const std::string& DEFAULT_SERVER_URL() {
  static const std::string url = QV_DEFAULT_SERVER_URL;
  return url;
}

// Everything construction produces before a bridge object exists. _wire() fills it and the
// constructor moves it into the members, so a step that throws leaves no half-built bridge behind.
struct DesktopWebViewBridge::Wiring {
  std::string device_storage_dir;
  std::string config_path;
  std::string diagnostics_dir;
  json config;
  bool config_file_unusable = false;
  // Keys the load set back to their defaults. They wait here because _log_event needs a finished
  // bridge; create() reports them.
  std::vector<std::string> config_mistyped;
  std::shared_ptr<relay_kit::ClientApiBridge> api_bridge;
  std::shared_ptr<own_keys::WindowsCredentialStore> cred_store;
  std::shared_ptr<own_keys::ByokDirectClient> byok_client;
  DeviceIdentityPtr identity;
  std::shared_ptr<relay_kit::AudioRingBuffer> ring_buffer;
  std::shared_ptr<relay_kit::CancellableWorkerQueue> worker_queue;
  std::shared_ptr<CaptureEnginePort> audio_engine;
  std::shared_ptr<OverlayHostPort> overlay_host;
  std::shared_ptr<ScreenReaderPort> screen_ocr;
  bool enable_audio_hardware = true;
  bool enable_hotkeys = true;
  bool enable_overlay = true;
  json advanced_states;
  // The same object the engine and overlay callbacks hold. create() fills it last, which connects
  // all of them in one step.
  std::shared_ptr<SelfRef> self;
};

// Runs in three stages: _wire() builds the parts, the constructor takes them over, and set() opens
// the callbacks. An exception from _wire(), such as DeviceIdentityStartError, passes straight to
// the caller.
std::shared_ptr<DesktopWebViewBridge> DesktopWebViewBridge::create(BridgeOptions options) {
  Wiring wiring = _wire(std::move(options));
  // The reference and the key list are taken out first, since the wiring is handed to the
  // constructor as an rvalue and is not to be read afterwards.
  const std::shared_ptr<SelfRef> self = wiring.self;
  const std::vector<std::string> mistyped = std::move(wiring.config_mistyped);
  std::shared_ptr<DesktopWebViewBridge> bridge(new DesktopWebViewBridge(std::move(wiring)));
  // From here on callbacks reach the bridge; an event raised earlier finds an empty reference and
  // is dropped.
  self->set(bridge);
  for (const std::string& key : mistyped) {
    bridge->_log_event("Ayar dosyasındaki " + key + " değeri beklenen türde değil; varsayılan değeri kullanılıyor.");
  }
  return bridge;
}

DesktopWebViewBridge::Wiring DesktopWebViewBridge::_wire(BridgeOptions options) {
  BridgePorts ports = default_bridge_ports();
  // Each factory is replaced on its own, so a caller that supplies only a screen reader still gets
  // the default engine and overlay host.
  if (options.ports.make_audio_engine) ports.make_audio_engine = options.ports.make_audio_engine;
  if (options.ports.make_overlay_host) ports.make_overlay_host = options.ports.make_overlay_host;
  if (options.ports.make_screen_ocr) ports.make_screen_ocr = options.ports.make_screen_ocr;

  Wiring w;
  // Must exist before the engine and overlay steps, whose callbacks copy this pointer.
  w.self = std::make_shared<SelfRef>();
  // 1-3. Paths.
  w.device_storage_dir = options.device_storage_dir.value_or("");
  if (w.device_storage_dir.empty()) w.device_storage_dir = hardware_identity::default_device_storage_dir();
  w.config_path = options.config_path.value_or("");
  if (w.config_path.empty()) w.config_path = (fs::path(w.device_storage_dir) / kConfigFileName).string();
  w.diagnostics_dir = (fs::path(w.device_storage_dir) / "diagnostics").string();
  // 4. Settings; a save killed midway left its temporary behind.
  qv::remove_stale_temporaries(w.config_path);
  w.config = detail::load_config_file(w.config_path, w.config_file_unusable, &w.config_mistyped);
  // 5-6. Server client.
  w.api_bridge = std::make_shared<relay_kit::ClientApiBridge>(effective_server_url(options.server_url),
                                                              relay_kit::CLIENT_APP_VERSION);
  // 7. Provider keys.
  w.cred_store = options.cred_store ? options.cred_store : std::make_shared<own_keys::WindowsCredentialStore>();
  // The client shares the store chosen above, so it works on the same store object as the bridge.
  w.byok_client = std::make_shared<own_keys::ByokDirectClient>(w.cred_store);
  // 8. Device identity: no fallback to a new one, but the reason reaches the runtime log.
  // The error reaches the caller nested in one that names the file, so the host program can
  // tell the user which file it is.
  const std::string identity_path = (fs::path(w.device_storage_dir) / "device_identity.json").string();
  std::error_code exists_error;
  // Asked before the load, because the load may create the file and the answer would then no
  // longer tell an existing identity from a new one. With the error_code overload a failed check
  // yields false and does not throw.
  const bool identity_existed = fs::exists(identity_path, exists_error);
  try {
    w.identity = hardware_identity::load_or_create_device_identity(w.device_storage_dir);
  } catch (const std::exception& error) {
    const std::string text = "Cihaz kimliği yüklenemedi (" + detail::error_type_name(error) + "): " + error.what();
    // Written straight to the file, since there is no bridge yet whose _log_event could be used.
    // The text passes through redaction first.
    detail::append_runtime_log_file(w.device_storage_dir,
                                    detail::runtime_log_memory_line(relay_kit::redact_diagnostic_text(text)));
    // Has to run inside the catch block: throw_with_nested attaches the exception being handled,
    // which keeps the original cause available to the caller.
    std::throw_with_nested(DeviceIdentityStartError(identity_path, identity_existed, error.what()));
  }
  // 9. Runtime-module objects.
  w.ring_buffer = std::make_shared<relay_kit::AudioRingBuffer>();
  w.worker_queue = std::make_shared<relay_kit::CancellableWorkerQueue>();
  // 10. Capture engine.
  w.audio_engine = ports.make_audio_engine(w.ring_buffer, engine_callbacks(w.self));
  // 12-13. Voice behaviour, then devices.
  detail::apply_audio_behavior_at_construction(w.config, *w.audio_engine);
  // A missing index is passed as null, the same value the settings table allows for both device
  // keys.
  w.audio_engine->configure_devices(member_or_null(w.config, "input_device_index"),
                                    member_or_null(w.config, "loopback_device_index"));
  // 15. Overlay host: its thread starts on first use.
  const std::shared_ptr<SelfRef> self = w.self;
  w.overlay_host = ports.make_overlay_host(
      w.config,
      [self](int x, int y, int width, int height) {
        if (auto b = self->lock()) b->_on_overlay_geometry_change(x, y, width, height);
      },
      [self](const std::string& text) {
        if (auto b = self->lock()) b->_log_event(text);
      });
  // 16. Switches.
  w.enable_audio_hardware = options.enable_audio_hardware;
  w.enable_hotkeys = options.enable_hotkeys;
  w.enable_overlay = options.enable_overlay;
  // 17. Screen chat reader.
  w.screen_ocr = ports.make_screen_ocr();
  // 20. Advanced features, copied back into the settings (written with the next save).
  const json& saved = member_or_null(w.config, "advanced_states");
  // `saved` refers into w.config, so the normalised copy is completed before the next statement
  // overwrites that entry. A value that is no map is replaced by an empty one.
  w.advanced_states = _normalized_advanced_states(saved.is_object() ? saved : json::object());
  w.config["advanced_states"] = w.advanced_states;
  return w;
}

// The identity is copied into both members, so they start out as the same object; moving it would
// leave whichever member is initialised second empty. The other members each take a field of their
// own, so their initialisation order does not matter.
DesktopWebViewBridge::DesktopWebViewBridge(Wiring&& w)
    : device_storage_dir(std::move(w.device_storage_dir)),
      config_path(std::move(w.config_path)),
      diagnostics_dir(std::move(w.diagnostics_dir)),
      config_data(std::move(w.config)),
      _config_file_unusable(w.config_file_unusable),
      api_bridge(std::move(w.api_bridge)),
      cred_store(std::move(w.cred_store)),
      byok_client(std::move(w.byok_client)),
      _primary_device_identity(w.identity),
      device_identity(w.identity),
      ring_buffer(std::move(w.ring_buffer)),
      worker_queue(std::move(w.worker_queue)),
      audio_engine(std::move(w.audio_engine)),
      overlay_host(std::move(w.overlay_host)),
      screen_ocr(std::move(w.screen_ocr)),
      enable_audio_hardware(w.enable_audio_hardware),
      enable_hotkeys(w.enable_hotkeys),
      enable_overlay(w.enable_overlay),
      _advanced_states(std::move(w.advanced_states)) {}

}  // namespace qv::main_shell
