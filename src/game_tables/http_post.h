#pragma once
// One HTTP POST for the speech vendors' adapters, over the common HTTP client: TLS checked,
// https only (plain http only to loopback), no redirect followed, transport failures thrown as
// qv::http::HttpTransportError. A non-2xx status is an answer, not an error.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/http.h"

namespace qv::game_tables {

struct HttpPostOptions {
  qv::http::Headers headers;                       // sent unchanged, in this order
  std::optional<std::string> data;                 // raw body
  std::optional<nlohmann::ordered_json> json_body;  // or a JSON body, members in their order
  bool stream = false;                             // read the body piece by piece after the call
  double timeout = 10.0;                           // seconds
};

// The answer. Destroying it (or close()) releases the connection, also halfway through a body.
class HttpPostResponse {
 public:
  HttpPostResponse() = default;
  explicit HttpPostResponse(qv::http::Response response) : response_(std::move(response)) {}

  int status_code() const { return response_.status_code; }
  std::string header(const std::string& name) const { return response_.header(name); }

  // Hands the rest of the body to `fn` in pieces of at most `chunk_size` bytes (at most 4096
  // for a streamed body), until it ends. A broken read throws HttpTransportError.
  void iter_content(const std::function<void(std::string_view)>& fn, size_t chunk_size = 4096);
  // The rest of the body.
  std::string content();
  // The body parsed as JSON; throws nlohmann::json::parse_error.
  nlohmann::ordered_json json();
  void close();

 private:
  qv::http::Response response_;
  size_t consumed_ = 0;  // of response_.body, for bodies read whole
};

HttpPostResponse http_post(const std::string& url, const HttpPostOptions& options = {});

// Tests: every http_post of the process goes to `handler` while this lives.
using HttpPostHandler = std::function<HttpPostResponse(const std::string& url, const HttpPostOptions& options)>;
class ScopedHttpPostOverride {
 public:
  explicit ScopedHttpPostOverride(HttpPostHandler handler);
  ~ScopedHttpPostOverride();
  ScopedHttpPostOverride(const ScopedHttpPostOverride&) = delete;
  ScopedHttpPostOverride& operator=(const ScopedHttpPostOverride&) = delete;

 private:
  std::shared_ptr<const HttpPostHandler> previous_;
};

}  // namespace qv::game_tables
