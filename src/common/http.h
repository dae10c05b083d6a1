#pragma once
// HTTP client over libcurl. TLS verification is always on; only https URLs are reached, except
// loopback hosts (127.0.0.0/8, ::1, localhost), which may use plain http; anything else is refused
// before a connection. Redirects are not followed unless a request asks (and then only to https).
// Non-2xx statuses are answers; transport failures throw HttpTransportError. Error texts name
// scheme, host and path only: never the query, a header value, a token or a key. Each request
// is bounded by its silence time-out, an overall deadline and a reply size cap.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/scoped_override.h"

namespace qv::http {

using json = nlohmann::ordered_json;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct MultipartPart {
  std::string name;
  std::string bytes;
  std::string filename{};      // empty: a plain field
  std::string content_type{};  // empty: none
};

// A reply that keeps trickling in never ends on the silence limit alone.
inline constexpr double kDeadlineTimeouts = 4.0;
// The largest synthesized speech plus a margin; larger replies are refused unless a request asks.
inline constexpr size_t kDefaultMaxReplyBytes = size_t{64} << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers{};                      // sent in this order
  std::optional<std::string> body{};      // raw bytes
  std::optional<json> json_body{};        // sent as qv::json_text, Content-Type application/json
  std::vector<MultipartPart> multipart{}; // sent as multipart/form-data in this order
  double timeout_s = 10.0;                // connect limit and longest silence while reading
  bool stream = false;                    // body read piece by piece through Response::read
  bool follow_redirects = false;
  // The whole request, streamed reads included, from send() on; 0: kDeadlineTimeouts * timeout_s.
  double deadline_s = 0;
  size_t max_reply_bytes = kDefaultMaxReplyBytes;  // a longer reply body fails the request
};

// deadline: the overall deadline passed; too_large: the reply outgrew max_reply_bytes.
enum class TransportErrorKind { refused_url, connect, timeout, tls, io, deadline, too_large };

class HttpTransportError : public std::runtime_error {
 public:
  HttpTransportError(TransportErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  TransportErrorKind kind() const { return kind_; }

 private:
  TransportErrorKind kind_;
};

class Response {
 public:
  int status_code = 0;
  Headers headers;
  // Whole body (non-streamed requests; for streamed ones, what read_all collected).
  std::string body;
  ::qv::http::json json() const;  // parses body; throws nlohmann::json::parse_error
  // Header value by case-insensitive name, or "".
  std::string header(const std::string& name) const;

  // Next piece of at most `max_bytes` (1..4096; larger values read 4096), "" at the end. Streamed
  // responses read from the connection; others hand out `body` piece by piece.
  std::string read(size_t max_bytes = 4096);
  // Reads what is left of a streamed body into `body`; returns the whole `body`.
  std::string read_all();

  struct Stream {
    virtual ~Stream() = default;
    virtual std::string read(size_t max_bytes) = 0;
  };
  std::shared_ptr<Stream> stream;  // destroying the response frees its connection

 private:
  size_t read_offset_ = 0;  // how much of a non-streamed body read() has handed out
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual Response send(const Request& req) = 0;
};

// The process-wide transport (libcurl unless a test overrides it).
Transport& default_transport();
Response send(const Request& req);

namespace detail {
std::atomic<Transport*>& transport_slot();
}  // namespace detail
using ScopedTransportOverride = ScopedOverride<Transport, detail::transport_slot>;

// Tests only: send every request for host:port to 127.0.0.1:local_port (CURLOPT_CONNECT_TO) and
// trust `ca_file`, so a real https URL reaches a local fake with TLS checked.
class ScopedTestRouting {
 public:
  ScopedTestRouting(std::string host, int port, int local_port, std::string ca_file);
  ~ScopedTestRouting();
  ScopedTestRouting(const ScopedTestRouting&) = delete;
  ScopedTestRouting& operator=(const ScopedTestRouting&) = delete;
};

namespace detail {
Transport& curl_transport();  // the libcurl transport itself
}  // namespace detail

// "scheme://host/path" of a URL, for error texts (no query, no credentials).
std::string redacted_url(const std::string& url);

// An absolute address as the transport reads it (libcurl's parser). `path` is normalised ("/"
// when there is none); `query` and `fragment` are set by any "?" or "#", even with nothing after it.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;
  std::string path;
  bool credentials = false;
  bool query = false;
  bool fragment = false;
  std::string port;  // as written, else the scheme's default ("443" for https)
};
// nullopt: not an absolute address with a scheme and a host.
std::optional<UrlParts> url_parts(const std::string& url);

}  // namespace qv::http
