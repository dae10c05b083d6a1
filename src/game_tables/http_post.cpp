/*
 * Sends a POST through the common HTTP client and hands out the answer, read whole or as a stream.
 * http_post goes to an installed override first and builds a real request only without one.
 * content() and json() both read through iter_content and use the body up, so a second call sees
 * only what is left.
 */
#include "game_tables/http_post.h"

#include <algorithm>
#include <mutex>
#include <strings.h>

#include "common/json_parse.h"
#include "common/json_text.h"

namespace qv::game_tables {
namespace {

std::mutex g_override_mutex;
std::shared_ptr<const HttpPostHandler> g_override;

// Returns a copy of the shared pointer, so the handler runs outside the lock and stays alive even
// if its override ends meanwhile.
std::shared_ptr<const HttpPostHandler> current_override() {
  std::lock_guard<std::mutex> lock(g_override_mutex);
  return g_override;
}

bool has_header(const qv::http::Headers& headers, const char* name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return strcasecmp(h.first.c_str(), name) == 0; });
}

}  // namespace

HttpPostResponse http_post(const std::string& url, const HttpPostOptions& options) {
  if (auto handler = current_override()) return (*handler)(url, options);

  qv::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = options.headers;
  req.timeout_s = options.timeout;
  req.stream = options.stream;
  // Vendor key headers must never be replayed to another host.
  req.follow_redirects = false;
  // json_body wins when both bodies are set; a Content-Type given by the caller is kept.
  if (options.json_body) {
    req.body = qv::json_text(*options.json_body);
    if (!has_header(req.headers, "Content-Type")) req.headers.emplace_back("Content-Type", "application/json");
  } else if (options.data) {
    req.body = *options.data;
  }
  return HttpPostResponse(qv::http::send(req));
}

void HttpPostResponse::iter_content(const std::function<void(std::string_view)>& fn, size_t chunk_size) {
  // A size of 0 would keep the loop over a whole body from ever advancing.
  chunk_size = std::max<size_t>(chunk_size, 1);
  if (response_.stream) {
    const size_t piece = std::min<size_t>(chunk_size, 4096);
    for (;;) {
      std::string part = response_.read(piece);
      if (part.empty()) break;
      fn(part);
    }
    return;
  }
  while (consumed_ < response_.body.size()) {
    // A body of 10000 bytes with pieces of 4096 gives 4096, 4096 and 1808.
    size_t n = std::min(chunk_size, response_.body.size() - consumed_);
    fn(std::string_view(response_.body).substr(consumed_, n));
    consumed_ += n;
  }
}

std::string HttpPostResponse::content() {
  std::string out;
  iter_content([&](std::string_view piece) { out.append(piece); });
  return out;
}

nlohmann::ordered_json HttpPostResponse::json() { return qv::parse_json(content()); }

void HttpPostResponse::close() {
  response_.stream.reset();
  // Marks a whole body as read, so later reads give nothing.
  consumed_ = response_.body.size();
}

ScopedHttpPostOverride::ScopedHttpPostOverride(HttpPostHandler handler) {
  auto next = std::make_shared<const HttpPostHandler>(std::move(handler));
  std::lock_guard<std::mutex> lock(g_override_mutex);
  previous_ = g_override;
  g_override = std::move(next);
}

ScopedHttpPostOverride::~ScopedHttpPostOverride() {
  std::lock_guard<std::mutex> lock(g_override_mutex);
  // Puts back what the constructor found, so nested overrides must end in reverse order.
  g_override = previous_;
}

}  // namespace qv::game_tables
