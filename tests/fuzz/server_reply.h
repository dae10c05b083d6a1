#pragma once
// A fake server for the fuzz targets: every request gets the reply the input spells, and the
// requests are kept. Input: status choice, type choice, then the body.
#include <string>
#include <vector>

#include "common/http.h"

namespace qv::fuzz {

struct FuzzedReplies : qv::http::Transport {
  int status = 200;
  std::string content_type;
  std::string body;
  bool fail_transport = false;
  std::vector<qv::http::Request> sent;

  // Takes the first two bytes of `data` as choices; the rest is the body.
  void take(const uint8_t*& data, size_t& size) {
    static const int kStatus[] = {200, 200, 201, 204, 400, 401, 403, 404, 409, 422, 426, 428, 429, 500, 502, 0};
    static const char* const kType[] = {"application/json", "application/json; charset=utf-8", "text/html",
                                        "", "audio/mpeg", "APPLICATION/JSON"};
    const uint8_t s = size > 0 ? data[0] : 0;
    const uint8_t t = size > 1 ? data[1] : 0;
    const size_t used = size < 2 ? size : 2;
    data += used;
    size -= used;
    status = (s & 0x80) ? 100 + (s & 0x7f) * 4 : kStatus[s & 0x0f];
    fail_transport = status == 0;
    content_type = kType[t % (sizeof kType / sizeof kType[0])];
    body.assign(reinterpret_cast<const char*>(data), size);
  }

  qv::http::Response send(const qv::http::Request& req) override {
    sent.push_back(req);
    if (fail_transport) throw qv::http::HttpTransportError(qv::http::TransportErrorKind::connect, "connection refused");
    qv::http::Response r;
    r.status_code = status;
    if (!content_type.empty()) r.headers.emplace_back("Content-Type", content_type);
    r.body = body;
    return r;
  }
};

}  // namespace qv::fuzz
