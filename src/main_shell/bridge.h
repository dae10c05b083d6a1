#pragma once
// The UI bridge: the object behind the page's script interface. This is its first, minimal
// form: construction options, the window hand-over and the one-time shutdown.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "webview_host/window.h"

namespace qv::main_shell {

// What the entry needs of the bridge; the recording tests put their own in its place.
class PageBridge {
 public:
  virtual ~PageBridge() = default;
  virtual webview_host::ApiTable js_api() = 0;
  virtual void attach_window(std::shared_ptr<webview_host::ScriptSink> window) = 0;
  virtual void shutdown() = 0;
};

struct BridgeOptions {
  std::string server_url;
  std::optional<std::string> config_path;
  std::optional<std::string> device_storage_dir;
  bool enable_audio_hardware = true;
  bool enable_hotkeys = true;
  bool enable_overlay = true;
};

class DesktopWebViewBridge : public PageBridge, public std::enable_shared_from_this<DesktopWebViewBridge> {
 public:
  static std::shared_ptr<DesktopWebViewBridge> create(BridgeOptions options);

  webview_host::ApiTable js_api() override;
  // Stores the window and hooks the page-loaded start-up. Not page-callable.
  void attach_window(std::shared_ptr<webview_host::ScriptSink> window) override;
  // Runs once: marks the bridge closed, then detaches the window under _js_eval_lock.
  void shutdown() override;

  bool closed() const { return _closed.load(); }
  std::shared_ptr<webview_host::ScriptSink> window() const;

 private:
  explicit DesktopWebViewBridge(BridgeOptions options);
  void _on_page_loaded();

  BridgeOptions options_;
  std::atomic<bool> _closed{false};
  mutable std::mutex _js_eval_lock;
  std::shared_ptr<webview_host::ScriptSink> _window;
};

}  // namespace qv::main_shell
