#pragma once
// A bridge wired to the fake product server, with a recording page window, for the account
// tests: sign a user in by hand, read what the fake saw and what the page got.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/daemon.h"
#include "common/json_parse.h"
#include "main_shell/bridge.h"
#include "main_shell/page_script.h"
#include "relay_kit/remembered_session.h"
#include "support/fake_bridge_ports.h"
#include "support/fake_product_server.h"
#include "support/recording_page_window.h"

namespace qv::test {

using Bridge = qv::main_shell::DesktopWebViewBridge;
using P = BridgeTestPeer;
using Fault = FakeProductServer::Fault;

inline Fault dropped(int times = -1) {
  Fault f;
  f.drop_connection = true;
  f.times = times;
  return f;
}
inline Fault answer(int status, const std::string& body, int times = -1) {
  Fault f;
  f.status = status;
  f.body = body;
  f.times = times;
  return f;
}

inline bool wait_until(const std::function<bool()>& pred, double seconds = 5.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline bool daemon_running(const std::string& name) {
  const auto names = qv::running_daemon_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

class AccountBridge {
 public:
  explicit AccountBridge(FakeHttpServer::Scheme scheme = FakeHttpServer::Scheme::http, std::string server_url = "")
      : server(scheme) {
    auto options = home.options();
    options.server_url = server_url.empty() ? server.base_url() : server_url;
    bridge = home.make(options);
    bridge->attach_window(window);
  }
  ~AccountBridge() { bridge->shutdown(); }

  // A session as a sign-in leaves it, without the post-sign-in refresh.
  void sign_in(const std::string& email, bool remember = false) {
    if (!server.user_exists(email)) server.add_user(email, "parola-" + email);
    auto [access, refresh] = server.open_session(email);
    P::session_token(*bridge).store(access);
    P::refresh_token(*bridge).store(refresh);
    P::remember_me(*bridge) = remember;
  }
  std::string data_dir() const { return home.data_dir(); }
  qv::json stored_session() const { return qv::relay_kit::load_remembered_session(home.data_dir()); }

  size_t requests_to(const std::string& path) const { return server.requests_to(path).size(); }
  // The refresh tokens the fake was sent, in order.
  std::vector<std::string> refresh_tokens_sent() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests_to("/api/v2/auth/refresh")) {
      out.push_back(qv::parse_json(r.body).value("refresh_token", ""));
    }
    return out;
  }
  // The scripts that call page function `fn`.
  std::vector<std::string> calls_of(const std::string& fn) const {
    std::vector<std::string> out;
    const std::string head = qv::main_shell::page_script_head(fn);
    for (const std::string& s : window->scripts()) {
      if (s.rfind(head, 0) == 0) out.push_back(s);
    }
    return out;
  }
  // The last snapshot the page got.
  qv::json last_snapshot() const {
    const auto snaps = calls_of("__qvSyncState");
    if (snaps.empty()) return nullptr;
    const std::string head = qv::main_shell::page_script_head("__qvSyncState");
    const std::string& s = snaps.back();
    return qv::parse_json(s.substr(head.size(), s.size() - head.size() - 2));
  }

  FakeProductServer server;
  BridgeTestHome home;
  std::shared_ptr<Bridge> bridge;
  std::shared_ptr<RecordingPageWindow> window = std::make_shared<RecordingPageWindow>();
};

}  // namespace qv::test
