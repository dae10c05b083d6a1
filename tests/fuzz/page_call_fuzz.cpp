// A message from the page, decoded as the host decodes it and handed to the signed-in bridge's
// handler: an answer the JSON writer encodes, or a rejection; afterwards the settings file still
// loads, the page's state still encodes, and every opened link stays on the server's scheme, host and port. Methods that wait on a
// person, a device or a window are left out.
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "common/json_text.h"
#include "fuzz/fuzz_check.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "platform/browser.h"
#include "platform/credman.h"
#include "support/fake_bridge_ports.h"
#include "support/fake_credman.h"
#include "support/recording_browser.h"
#include "support/recording_page_window.h"
#include "webview_host/page_call.h"

namespace {

namespace ms = qv::main_shell;
using qv::json;
using P = qv::test::BridgeTestPeer;
using qv::fuzz::check;

const char* const kServer = "https://api.example.test:8443";
const char* const kServerPrefix = "https://api.example.test:8443/";

// Every call the server gets: 200 with an empty map, or 503 with a reason, by the input's first byte.
struct CannedServer : qv::http::Transport {
  std::atomic<bool> down{false};
  qv::http::Response send(const qv::http::Request&) override {
    qv::http::Response r;
    r.status_code = down ? 503 : 200;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = down ? R"({"detail": "bakımda"})" : "{}";
    return r;
  }
};

const std::set<std::string, std::less<>> kLeftOut = {
    "pick_screen_region", "open_callout_picker", "window_minimize",  "window_force_close",
    "window_close",       "shutdown",            "test_mic_clarity", "refresh_audio_devices",
    "toggle_running",     "ptt_down",            "ptt_up",           "ptt_chat_down",
    "ptt_chat_up",        "trigger_listen_snippet", "copy_text",     "open_windows_language_settings",
    "export_diagnostics", "test_overlay_preview", "start_google_login",
    // deliver to the sound devices and type into the game chat, or add devices to the sound server
    "translate_text", "send_quick_callout", "open_vbcable_url"};

struct World {
  qv::test::BridgeTestHome home;
  qv::test::FakeCredentialFacility credentials;
  qv::win::ScopedCredentialOverride credential_route{credentials};
  qv::test::RecordingBrowser browser;
  qv::win::ScopedBrowserOverride browser_route{browser};
  CannedServer server;
  qv::http::ScopedTransportOverride server_route{server};
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
  qv::webview_host::ApiTable table;
  size_t checked_urls = 0;

  World() {
    ms::BridgeOptions o = home.options();
    o.server_url = kServer;
    o.enable_audio_hardware = false;
    o.enable_hotkeys = false;
    o.enable_overlay = false;
    bridge = home.make(std::move(o));
    bridge->attach_window(std::make_shared<qv::test::RecordingPageWindow>());
    for (auto& row : bridge->js_api()) {
      if (kLeftOut.count(row.first) == 0) table.push_back(row);
    }
  }
};

World& world() {
  // Lives to the end, since bridge threads may still read it; the bridge is shut down before the
  // statics it uses are destroyed.
  static World* w = [] {
    auto* made = new World();
    std::atexit([] { world().bridge->shutdown(); });
    return made;
  }();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  if (size == 0) return 0;
  w.server.down = (data[0] & 1) != 0;
  P::session_token(*w.bridge).store("tok-page-fuzz");
  P::refresh_token(*w.bridge).store("ref-page-fuzz");
  P::user_email(*w.bridge).store("oyuncu@example.com");

  const qv::webview_host::DecodedPageCall call = qv::webview_host::decode_page_call(qv::fuzz::text_of(data + 1, size - 1), w.table);
  if (!call.handler) {
    check(!call.refusal.empty(), "a refusal names its reason");
    return 0;
  }
  try {
    const json answer = (*call.handler)(call.args);
    qv::json_text(answer);  // what the host sends back must encode
  } catch (const nlohmann::json::exception& e) {
    qv::fuzz::fail("a handler let a JSON error out", e.what());
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  }

  try {
    qv::json_text(w.bridge->_snapshot());
  } catch (const qv::JsonEncodeError& e) {
    qv::fuzz::fail("the page's state no longer encodes", e.what());
  }

  const std::string& path = P::config_path(*w.bridge);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    bool unusable = false;
    ms::detail::load_config_file(path, unusable);
    check(!unusable, "the settings file still loads");
  }
  const std::vector<std::string> urls = w.browser.urls();
  for (size_t i = w.checked_urls; i < urls.size(); ++i) {
    check(urls[i].rfind(kServerPrefix, 0) == 0, "an opened link left the server", urls[i]);
  }
  w.checked_urls = urls.size();
  return 0;
}
