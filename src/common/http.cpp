/*
 * Holds the part of the HTTP client that does not depend on libcurl: reading a Response and
 * choosing the Transport for a request. A streamed response pulls its pieces from `stream`, while
 * others walk `read_offset_` through `body`. The free function send goes through
 * default_transport, which prefers the transport in the shared slot over the libcurl one.
 */
#include "common/http.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "common/json_parse.h"

namespace qv::http {

namespace {

constexpr size_t kMaxPiece = 4096;

bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

json Response::json() const { return ::qv::parse_json(body); }

std::string Response::header(const std::string& name) const {
  // Repeated headers read as one value joined by ", ", as HTTP allows.
  std::string value;
  // A flag, because the first value may be empty: "" followed by "b" must read as ", b".
  bool found = false;
  for (const auto& [k, v] : headers) {
    if (!iequals(k, name)) continue;
    if (found) value += ", ";
    value += v;
    found = true;
  }
  return value;
}

std::string Response::read(size_t max_bytes) {
  // An empty piece means the end of the body, so a zero-byte read would be ambiguous.
  if (max_bytes == 0) throw std::invalid_argument("Response::read: max_bytes must be at least 1");
  max_bytes = std::min(max_bytes, kMaxPiece);
  if (stream) return stream->read(max_bytes);
  const size_t n = std::min(max_bytes, body.size() - std::min(read_offset_, body.size()));
  std::string piece = body.substr(read_offset_, n);
  read_offset_ += n;
  return piece;
}

std::string Response::read_all() {
  if (stream) {
    // Pieces the caller already took through read are not in `body`; this appends only what
    // follows them.
    for (std::string piece = stream->read(kMaxPiece); !piece.empty(); piece = stream->read(kMaxPiece)) body += piece;
  }
  return body;
}

std::atomic<Transport*>& detail::transport_slot() {
  static std::atomic<Transport*> t{nullptr};
  return t;
}

Transport& default_transport() {
  Transport* t = detail::transport_slot().load();
  return t ? *t : detail::curl_transport();
}

Response send(const Request& req) { return default_transport().send(req); }

}  // namespace qv::http
