#pragma once
// A fake HTTP(S) server for tests, on 127.0.0.1 with a free port. Every request is logged as it
// arrived on the wire (header names, values and order; body bytes), before its handler runs.
// HTTPS uses a throw-away CA and host certificate made with the openssl CLI in a private temp
// folder; pair it with qv::http::ScopedTestRouting to reach it through a real https URL.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line: path and query
  std::string path;    // the target without its query
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;    // the bytes after the head, exactly as received
  // First value of a header (name case-insensitive), or "".
  std::string header(const std::string& name) const;
  std::vector<std::string> header_names() const;
};

// A CA and a host certificate signed by it (P-256), valid for `host_names` (DNS names) and for
// 127.0.0.1 and ::1. The folder and its files go away with the object.
class TestCertificates {
 public:
  explicit TestCertificates(const std::vector<std::string>& host_names = {"localhost", "qv.test", "*.qv.test"});
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // One set for the whole test program, made on first use.
  static const TestCertificates& shared();

  const std::string& ca_file() const { return ca_file_; }
  const std::string& cert_file() const { return cert_file_; }
  const std::string& key_file() const { return key_file_; }

 private:
  std::string dir_, ca_file_, cert_file_, key_file_;
};

class FakeHttpServer {
 public:
  enum class Scheme { http, https };
  using Handler = std::function<void(const RecordedRequest&, httplib::Response&)>;

  // HTTPS uses `certs`, or the shared set when none is given.
  explicit FakeHttpServer(Scheme scheme = Scheme::http, const TestCertificates* certs = nullptr);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (or https).
  std::string url(const std::string& path = "/") const;
  const TestCertificates* certificates() const { return certs_; }

  // Routes by method and exact path (no query); unrouted requests get 404. HEAD uses GET routes.
  void on(const std::string& method, const std::string& path, Handler handler);
  void reply(const std::string& method, const std::string& path, int status, std::string body,
             std::string content_type = "text/plain",
             std::vector<std::pair<std::string, std::string>> headers = {});

  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // On by default. Off: later requests are logged without their bodies, for long runs whose
  // footprint is measured and which read no bodies back.
  void keep_bodies(bool on);

  // Called with the method and path once a request's whole body is in, before anything reads it
  // (timing observers).
  using ArrivalObserver = std::function<void(const std::string& method, const std::string& path)>;
  void set_arrival_observer(ArrivalObserver fn);

  // Stops listening (idempotent): later connections are refused, the request log stays readable.
  void stop();

  // Waits `seconds`, or less when the server shuts down, so a stalled reply never holds up teardown.
  void stall(double seconds) const;
  // Sends `body` with chunked transfer coding, `piece` bytes a chunk, waiting `pause_s` between chunks.
  void reply_chunked(httplib::Response& res, std::string body, size_t piece, double pause_s = 0,
                     std::string content_type = "application/octet-stream") const;

  class Impl;

 private:
  void dispatch(const RecordedRequest& rec, httplib::Response& res);

  Scheme scheme_;
  const TestCertificates* certs_;
  std::unique_ptr<Impl> impl_;
  std::thread listener_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable stop_cv_;
  bool stopping_ = false;
  bool keep_bodies_ = true;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<RecordedRequest> log_;
  std::shared_ptr<const ArrivalObserver> arrival_;
};

}  // namespace qv::test
