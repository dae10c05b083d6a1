#pragma once
// A signed-in bridge for the translation tests: the fake product server in-process, provider
// keys in an in-memory Credential Manager, the fake providers on their real https names, a
// recording page and the QA trail in the test's folder. Delivery is set to speak and copy
// nothing, so a delivered line shows only as the page's feed item.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "main_shell/bridge.h"
#include "main_shell/page_script.h"
#include "platform/credman.h"
#include "support/fake_bridge_ports.h"
#include "support/fake_credman.h"
#include "support/fake_http_server.h"
#include "support/fake_product_server.h"
#include "support/recording_page_window.h"

namespace qv::test {

inline const TestCertificates& provider_certificates() {
  static const TestCertificates certs({"api.openai.com", "api.groq.com"});
  return certs;
}

class PipelineFixture : public ::testing::Test {
 protected:
  using P = BridgeTestPeer;
  using B = qv::main_shell::DesktopWebViewBridge;

  void SetUp() override {
    qa_path = home.root() + "/qa/events.jsonl";
    setenv("QV_QA_LOG_FILE", qa_path.c_str(), 1);
    auto options = home.options();
    options.server_url = server.base_url();
    options.cred_store = std::make_shared<qv::own_keys::WindowsCredentialStore>();
    adjust_options(options);
    bridge = home.make(options);
    bridge->attach_window(page);
    server.add_user("oyuncu@example.com", "parola-123");
    const auto [session, refresh] = server.open_session("oyuncu@example.com");
    P::session_token(b()).store(session);
    P::refresh_token(b()).store(refresh);
    P::api_bridge(b())->enroll_device(session, P::device_identity(b()).load(), "test");
    // Delivered lines reach the feed only: no clipboard, no speech.
    set_config("auto_copy_translation", false);
    set_config("headphone_tts_enabled", false);
    set_config("monitor_headphone", false);
  }
  void TearDown() override {
    bridge->shutdown();
    unsetenv("QV_QA_LOG_FILE");
  }

  B& b() { return *bridge; }
  // A fixture's own changes to the bridge's options (the real capture engine, say).
  virtual void adjust_options(qv::main_shell::BridgeOptions&) {}

  static FakeProductServer::Fault refusal(int status, const std::string& detail, int times = -1) {
    FakeProductServer::Fault f;
    f.status = status;
    f.body = qv::json({{"detail", detail}}).dump();
    f.times = times;
    return f;
  }
  static FakeProductServer::Fault dropped() {
    FakeProductServer::Fault f;
    f.drop_connection = true;
    return f;
  }

  void set_config(const std::string& key, const qv::json& value) {
    std::lock_guard<std::recursive_mutex> lock(P::_config_lock(b()));
    qv::json cfg = *P::config_data(b()).get();
    cfg[key] = value;
    P::config_data(b()).store(cfg);
  }
  void use_own_key_route() { set_config("translation_engine", "byok_direct"); }
  void save_key(const std::string& provider, const std::string& key) {
    P::cred_store(b())->save_api_key(provider, key);
  }

  // The arguments of every page call of `fn`, in order.
  std::vector<qv::json> page_calls(const std::string& fn) const {
    const std::string head = qv::main_shell::page_script_head(fn);
    std::vector<qv::json> out;
    for (const std::string& s : page->scripts()) {
      if (s.rfind(head, 0) != 0) continue;
      out.push_back(qv::json::parse("[" + s.substr(head.size(), s.size() - head.size() - 2) + "]"));
    }
    return out;
  }
  std::vector<qv::json> feed() const {
    std::vector<qv::json> out;
    for (const qv::json& args : page_calls("__qvAppendFeed")) out.push_back(args.at(0));
    return out;
  }
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const qv::json& args : page_calls("__qvShowToast")) {
      EXPECT_EQ(args.at(1), true) << "every pipeline toast is a warning";
      out.push_back(args.at(0).get<std::string>());
    }
    return out;
  }
  size_t snapshots() const { return page_calls("__qvSyncState").size(); }
  // The page functions the scripts called, in order.
  std::vector<std::string> script_order() const {
    std::vector<std::string> out;
    for (const std::string& s : page->scripts()) out.push_back(s.substr(7, s.find(' ') - 7));
    return out;
  }
  // The data of every QA event called `event`.
  std::vector<qv::json> qa(const std::string& event) const {
    std::vector<qv::json> out;
    std::ifstream in(qa_path);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      const qv::json record = qv::json::parse(line);
      if (record.at("event") == event) out.push_back(record.at("data"));
    }
    return out;
  }
  std::vector<RecordedRequest> translate_requests() const { return server.requests_to("/api/v2/translate"); }
  qv::json last_translate_body() const {
    const auto got = translate_requests();
    return got.empty() ? qv::json() : qv::json::parse(got.back().body);
  }
  // Runs a job on the bridge's work queue, with the pipeline's error callback, and waits for it
  // and its error report.
  qv::json run_queued(std::function<qv::json(B&)> job) {
    auto result = std::make_shared<std::promise<qv::json>>();
    auto future = result->get_future();
    std::shared_ptr<B> self = bridge;
    P::worker_queue(b())->submit(
        [self, job, result] { result->set_value(job(*self)); },
        [self, result](const std::string& err) {
          self->_on_worker_error(err);
          result->set_value(qv::json("raised"));
        });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }

  FakeCredentialFacility credentials;
  qv::win::ScopedCredentialOverride use_credentials{credentials};
  FakeProductServer server;
  FakeHttpServer groq{FakeHttpServer::Scheme::https, &provider_certificates()};
  FakeHttpServer openai{FakeHttpServer::Scheme::https, &provider_certificates()};
  qv::http::ScopedTestRouting groq_route{"api.groq.com", 443, groq.port(), provider_certificates().ca_file()};
  qv::http::ScopedTestRouting openai_route{"api.openai.com", 443, openai.port(), provider_certificates().ca_file()};
  BridgeTestHome home;
  std::string qa_path;
  std::shared_ptr<RecordingPageWindow> page = std::make_shared<RecordingPageWindow>();
  std::shared_ptr<B> bridge;
};

// A small mono PCM16 WAV, enough for the routes that only carry it.
inline std::string small_wav() {
  std::string wav("RIFF\x24\x08\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\x08\0\0", 44);
  wav.append(2048, '\0');
  return wav;
}

inline std::string chat_reply(const std::string& content) {
  return qv::json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
}

}  // namespace qv::test
