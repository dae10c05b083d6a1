#include "common/http.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "common/crypto.h"
#include "common/json_text.h"
#include "support/fake_http_server.h"

namespace {

using qv::http::HttpTransportError;
using qv::http::Request;
using qv::http::TransportErrorKind;
using qv::test::FakeHttpServer;
using qv::test::RecordedRequest;

TransportErrorKind kind_of_failure(const Request& req, std::string* what = nullptr) {
  try {
    qv::http::send(req);
  } catch (const HttpTransportError& e) {
    if (what) *what = e.what();
    return e.kind();
  }
  ADD_FAILURE() << "no transport error for " << req.url;
  return TransportErrorKind::io;
}

Request post(const std::string& url) {
  Request r;
  r.method = "POST";
  r.url = url;
  r.timeout_s = 5;
  return r;
}

// Names of `rec`'s headers in `wanted`, in the order they arrived.
std::vector<std::string> arrival_order(const RecordedRequest& rec, const std::vector<std::string>& wanted) {
  std::vector<std::string> seen;
  for (const auto& name : rec.header_names()) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) seen.push_back(name);
  }
  return seen;
}

class HttpLoopback : public ::testing::Test {
 protected:
  FakeHttpServer server;
};

TEST_F(HttpLoopback, RawBodyAndHeadersArriveExactlyAndInOrder) {
  server.reply("POST", "/v1/echo", 200, "ok");
  Request req = post(server.url("/v1/echo?x=1"));
  req.headers = {{"X-Zeta", "z"}, {"Authorization", "Bearer t0k"}, {"X-Alpha", ""}, {"X-Zeta", "again"}};
  const std::string bytes("RIFF\0\x01\xff\r\n\r\nend", 14);
  req.body = bytes;

  const auto resp = qv::http::send(req);
  EXPECT_EQ(resp.status_code, 200);
  EXPECT_EQ(resp.body, "ok");

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  const RecordedRequest& rec = log[0];
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(rec.target, "/v1/echo?x=1");
  EXPECT_EQ(rec.body, bytes);
  EXPECT_EQ(arrival_order(rec, {"X-Zeta", "Authorization", "X-Alpha"}),
            (std::vector<std::string>{"X-Zeta", "Authorization", "X-Alpha", "X-Zeta"}));
  EXPECT_EQ(rec.header("Authorization"), "Bearer t0k");
  EXPECT_EQ(rec.header("Content-Length"), "14");
  // Raw bytes are not labelled as a form, and no 100-continue round trip is asked for.
  EXPECT_EQ(rec.header("Content-Type"), "");
  EXPECT_EQ(rec.header("Expect"), "");
}

// Speech bodies run to hundreds of kilobytes: every byte of a long one arrives, NULs included.
TEST_F(HttpLoopback, LongBodiesArriveWhole) {
  server.reply("POST", "/v1/echo", 200, "ok");
  std::string bytes(700 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
  Request raw = post(server.url("/v1/echo"));
  raw.body = bytes;
  Request as_json = post(server.url("/v1/echo"));
  as_json.json_body = qv::http::json{{"audio_b64", qv::base64_encode(bytes)}, {"n", 1}};
  for (const Request& req : {raw, as_json}) {
    ASSERT_EQ(qv::http::send(req).status_code, 200);
  }
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].body == bytes);
  EXPECT_TRUE(log[1].body == qv::json_text(*as_json.json_body));
}

TEST_F(HttpLoopback, JsonBodyKeepsMemberOrderAndType) {
  server.reply("POST", "/j", 201, R"({"id": 7})", "application/json");
  Request req = post(server.url("/j"));
  req.json_body = qv::http::json{{"zeta", 1}, {"alpha", "\xC5\x9F"}, {"list", {1, 2}}};
  const auto resp = qv::http::send(req);
  EXPECT_EQ(resp.status_code, 201);
  EXPECT_EQ(resp.json()["id"], 7);

  const auto rec = server.requests().at(0);
  EXPECT_EQ(rec.header("Content-Type"), "application/json");
  EXPECT_EQ(rec.body, "{\"zeta\": 1, \"alpha\": \"\xC5\x9F\", \"list\": [1, 2]}");

  // A value JSON cannot carry fails before anything is sent.
  req.json_body = qv::http::json{{"gain", std::nan("")}};
  EXPECT_THROW(qv::http::send(req), qv::JsonEncodeError);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpLoopback, MultipartPartsGoOutInTheGivenOrder) {
  server.reply("POST", "/upload", 200, "");
  Request req = post(server.url("/upload"));
  const std::string audio("\x00\x01WAV\xfe", 6);
  req.multipart = {{"meta", R"({"lang": "tr"})", "", "application/json"},
                   {"audio", audio, "take.wav", "audio/wav"},
                   {"model", "whisper-1", "", ""}};
  ASSERT_EQ(qv::http::send(req).status_code, 200);

  const auto rec = server.requests().at(0);
  const std::string type = rec.header("Content-Type");
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
  const std::string boundary = "--" + type.substr(type.find('=') + 1);
  const auto meta = rec.body.find("name=\"meta\"");
  const auto file = rec.body.find("name=\"audio\"; filename=\"take.wav\"\r\nContent-Type: audio/wav\r\n\r\n" + audio + "\r\n");
  const auto model = rec.body.find("name=\"model\"\r\n\r\nwhisper-1\r\n" + boundary + "--");
  ASSERT_NE(meta, std::string::npos) << rec.body;
  ASSERT_NE(file, std::string::npos) << rec.body;
  ASSERT_NE(model, std::string::npos) << rec.body;
  EXPECT_LT(meta, file);
  EXPECT_LT(file, model);
}

TEST_F(HttpLoopback, MethodsAndBodylessRequests) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string sent_method;
    std::string sent_length;
  } cases[] = {
      {"get", std::nullopt, "GET", ""},
      {"DELETE", std::nullopt, "DELETE", ""},
      {"PUT", std::string("v=1"), "PUT", "3"},
      {"POST", std::nullopt, "POST", "0"},
  };
  for (const auto& c : cases) {
    server.reply(c.sent_method, "/m", 204, "");
    Request req;
    req.method = c.method;
    req.url = server.url("/m");
    req.body = c.body;
    EXPECT_EQ(qv::http::send(req).status_code, 204) << c.method;
    const auto rec = server.requests().back();
    EXPECT_EQ(rec.method, c.sent_method);
    EXPECT_EQ(rec.header("Content-Length"), c.sent_length) << c.method;
    EXPECT_EQ(rec.body, c.body.value_or("")) << c.method;
  }
}

TEST_F(HttpLoopback, StatusesAreAnswersAndRedirectsAreNotFollowedUnasked) {
  server.reply("GET", "/gone", 503, R"({"detail": "bakım"})", "application/json", {{"X-Trace", "a"}, {"x-trace", "b"}});
  server.reply("GET", "/moved", 302, "", "text/plain", {{"Location", "/elsewhere"}});

  const auto unavailable = qv::http::send({.url = server.url("/gone")});
  EXPECT_EQ(unavailable.status_code, 503);
  EXPECT_EQ(unavailable.json()["detail"], "bakım");
  EXPECT_EQ(unavailable.header("X-TRACE"), "a, b");

  const auto moved = qv::http::send({.url = server.url("/moved")});
  EXPECT_EQ(moved.status_code, 302);
  EXPECT_EQ(moved.header("location"), "/elsewhere");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(HttpLoopback, AskedRedirectsGoOnlyToHttps) {
  server.reply("GET", "/to-plain", 302, "", "text/plain", {{"Location", server.url("/target?key=SECRET")}});
  server.reply("GET", "/target", 200, "reached");
  std::string what;
  EXPECT_EQ(kind_of_failure({.url = server.url("/to-plain"), .follow_redirects = true}, &what), TransportErrorKind::refused_url);
  EXPECT_EQ(what.find("SECRET"), std::string::npos) << what;
  EXPECT_EQ(server.request_count(), 1u);  // the plain target was never asked
}

TEST_F(HttpLoopback, SilencePastTheTimeoutThrowsTimeout) {
  server.on("GET", "/stall", [this](const RecordedRequest&, httplib::Response& res) {
    server.stall(10);
    res.set_content("late", "text/plain");
  });
  server.on("GET", "/stall-mid-body", [this](const RecordedRequest&, httplib::Response& res) {
    server.reply_chunked(res, std::string(300, 'x'), 100, 10);
  });

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kind_of_failure({.url = server.url("/stall"), .timeout_s = 0.3}), TransportErrorKind::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // Long enough for the first piece on a loaded (instrumented) run; the stall after it is 10 s.
  auto resp = qv::http::send({.url = server.url("/stall-mid-body"), .timeout_s = 2.0, .stream = true});
  EXPECT_EQ(resp.status_code, 200);
  EXPECT_EQ(resp.read(), std::string(100, 'x'));
  try {
    resp.read();
    ADD_FAILURE() << "a stalled body read did not time out";
  } catch (const HttpTransportError& e) {
    EXPECT_EQ(e.kind(), TransportErrorKind::timeout);
  }
}

// A reply that never falls silent for a whole time-out still ends at the request's deadline.
TEST_F(HttpLoopback, ADribblingReplyFailsAtItsDeadline) {
  server.on("GET", "/dribble", [this](const RecordedRequest&, httplib::Response& res) {
    server.reply_chunked(res, std::string(40, 'x'), 1, 0.2);
  });
  std::string what;
  // The default deadline is a few time-outs: 4 x 0.5 s here, against 8 s of dribbling.
  EXPECT_EQ(kind_of_failure({.url = server.url("/dribble"), .timeout_s = 0.5}, &what), TransportErrorKind::deadline);
  EXPECT_NE(what.find("deadline"), std::string::npos) << what;
  // Streamed reads count against it too.
  auto resp = qv::http::send({.url = server.url("/dribble"), .timeout_s = 1.0, .stream = true, .deadline_s = 1.0});
  try {
    while (!resp.read().empty()) {
    }
    ADD_FAILURE() << "the streamed reply outlived its deadline";
  } catch (const HttpTransportError& e) {
    EXPECT_EQ(e.kind(), TransportErrorKind::deadline);
  }
  EXPECT_THROW(qv::http::send({.url = server.url("/dribble"), .deadline_s = -1}), std::invalid_argument);
}

// A header line that arrives a byte at a time is not silence: it ends at the deadline too.
TEST(HttpDribble, AHeaderLineDribbledByteByByteEndsAtTheDeadline) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    const int conn = ::accept(listener, nullptr, nullptr);
    if (conn < 0) return;
    char request[4096];
    (void)::recv(conn, request, sizeof request, 0);
    const std::string head = "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(200, 'a');
    for (size_t i = 0; i < head.size() && !stop; ++i) {
      if (::send(conn, &head[i], 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(conn);
  });
  std::string what;
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/slow";
  EXPECT_EQ(kind_of_failure({.url = url, .timeout_s = 0.4, .deadline_s = 1.5}, &what), TransportErrorKind::deadline) << what;
  stop = true;
  peer.join();
  ::close(listener);
}

TEST_F(HttpLoopback, RepliesPastTheSizeCapFailWithTheirOwnKind) {
  const size_t over = qv::http::kDefaultMaxReplyBytes + (size_t{1} << 20);
  server.on("GET", "/huge", [over](const RecordedRequest&, httplib::Response& res) {
    res.set_content(std::string(over, 'a'), "audio/mpeg");  // declared by its length
  });
  server.on("GET", "/chunked", [this](const RecordedRequest&, httplib::Response& res) {
    server.reply_chunked(res, std::string(5001, 'b'), 1000);  // no length: found while reading
  });
  std::string what;
  EXPECT_EQ(kind_of_failure({.url = server.url("/huge")}, &what), TransportErrorKind::too_large);
  EXPECT_NE(what.find("larger than 67108864 bytes"), std::string::npos) << what;
  EXPECT_EQ(kind_of_failure({.url = server.url("/huge"), .stream = true}), TransportErrorKind::too_large);

  EXPECT_EQ(kind_of_failure({.url = server.url("/chunked"), .max_reply_bytes = 5000}), TransportErrorKind::too_large);
  auto resp = qv::http::send({.url = server.url("/chunked"), .stream = true, .max_reply_bytes = 5000});
  try {
    while (!resp.read().empty()) {
    }
    ADD_FAILURE() << "the streamed reply outgrew its cap";
  } catch (const HttpTransportError& e) {
    EXPECT_EQ(e.kind(), TransportErrorKind::too_large);
  }
  // A request may raise the cap; a reply of exactly the cap is whole.
  EXPECT_EQ(qv::http::send({.url = server.url("/chunked"), .max_reply_bytes = 5001}).body.size(), 5001u);
  // A HEAD reply declares the length its body would have; it has none.
  EXPECT_EQ(qv::http::send({.method = "HEAD", .url = server.url("/huge")}).status_code, 200);
}

TEST_F(HttpLoopback, ChunkedBodyStreamsIntactInBoundedPieces) {
  const std::string payload = qv::random_bytes(100 * 1024);
  server.on("GET", "/audio", [&](const RecordedRequest&, httplib::Response& res) {
    server.reply_chunked(res, payload, 7000, 0, "audio/mpeg");
  });
  for (size_t piece : {size_t(4096), size_t(100000), size_t(333)}) {
    auto resp = qv::http::send({.url = server.url("/audio"), .stream = true});
    ASSERT_EQ(resp.status_code, 200);
    EXPECT_EQ(resp.header("Transfer-Encoding"), "chunked");
    std::string got;
    for (std::string p = resp.read(piece); !p.empty(); p = resp.read(piece)) {
      ASSERT_LE(p.size(), std::min<size_t>(piece, 4096));
      got += p;
    }
    EXPECT_EQ(got.size(), payload.size());
    EXPECT_TRUE(got == payload);
    EXPECT_EQ(resp.read(), "");
  }
  // Not streamed: the whole body at once, then handed out piece by piece.
  auto whole = qv::http::send({.url = server.url("/audio")});
  EXPECT_TRUE(whole.body == payload);
  EXPECT_EQ(whole.read(5000).size(), 4096u);
  EXPECT_TRUE(whole.read_all() == payload);
}

TEST_F(HttpLoopback, DroppingAStreamedResponseClosesItsConnection) {
  std::atomic<bool> client_gone{false};
  server.on("GET", "/endless", [&](const RecordedRequest&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
      server.stall(0.02);
      if (!sink.write("0123456789", 10)) {
        client_gone = true;
        return false;
      }
      return true;
    });
  });
  {
    auto resp = qv::http::send({.url = server.url("/endless"), .stream = true});
    EXPECT_FALSE(resp.read(10).empty());
  }
  for (int i = 0; i < 200 && !client_gone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(client_gone);
}

TEST_F(HttpLoopback, BadRequestPartsAreRejectedBeforeSending) {
  const std::string url = server.url("/x");
  std::vector<Request> bad;
  bad.push_back({.url = url, .headers = {{"X-Ok", "a\r\nX-Injected: 1"}}});
  bad.push_back({.url = url, .headers = {{"Bad Name", "v"}}});
  bad.push_back({.method = "GET /admin", .url = url});
  bad.push_back({.url = url, .timeout_s = 0});
  bad.push_back({.url = url, .body = "a", .json_body = qv::http::json::object()});
  bad.push_back({.url = url, .multipart = {{"f", "x", "a\r\n.wav", ""}}});
  for (const auto& r : bad) EXPECT_THROW(qv::http::send(r), std::invalid_argument) << r.method;
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpSafety, PlainHttpReachesOnlyLoopbackHosts) {
  FakeHttpServer server;
  const std::string port = std::to_string(server.port());
  // A non-loopback name routed to the fake shows that refusal happens before any connection.
  qv::http::ScopedTestRouting route("api.qv.test", 80, server.port(), "");
  struct Case {
    std::string url;
    TransportErrorKind kind;
  } refused[] = {
      {"http://api.qv.test/v1?key=SECRET", TransportErrorKind::refused_url},
      {"http://10.0.0.1:" + port + "/", TransportErrorKind::refused_url},
      {"http://127.0.0.1.example.com/", TransportErrorKind::refused_url},
      {"ftp://127.0.0.1:" + port + "/f", TransportErrorKind::refused_url},
      {"file:///etc/passwd", TransportErrorKind::refused_url},
      {"no address at all", TransportErrorKind::refused_url},
      // Loopback forms are allowed: these fail only because nothing listens there.
      {"http://127.0.0.2:" + port + "/", TransportErrorKind::connect},
      {"http://[::1]:" + port + "/", TransportErrorKind::connect},
  };
  for (const auto& c : refused) {
    std::string what;
    EXPECT_EQ(kind_of_failure({.url = c.url, .timeout_s = 2}, &what), c.kind) << c.url << ": " << what;
    EXPECT_EQ(what.find("SECRET"), std::string::npos) << what;
  }
  EXPECT_EQ(server.request_count(), 0u);
  server.reply("GET", "/ok", 200, "yes");
  EXPECT_EQ(qv::http::send({.url = "http://localhost:" + port + "/ok"}).body, "yes");
}

TEST(HttpSafety, ErrorTextsNameSchemeHostAndPathOnly) {
  int closed_port;
  {
    FakeHttpServer gone;
    closed_port = gone.port();
  }
  FakeHttpServer slow;
  slow.on("GET", "/v1/speech", [&](const RecordedRequest&, httplib::Response& res) {
    slow.stall(5);
    res.set_content("", "text/plain");
  });
  const std::string query = "?key=SECRET&token=SECRET";
  struct Case {
    std::string url;
    std::string named;
    TransportErrorKind kind;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/v1/speech" + query, "http://127.0.0.1/v1/speech",
       TransportErrorKind::connect},
      {slow.url("/v1/speech") + query, "http://127.0.0.1/v1/speech", TransportErrorKind::timeout},
      {"http://user:SECRET@example.com/v1/speech" + query, "http://example.com/v1/speech", TransportErrorKind::refused_url},
  };
  for (const auto& c : cases) {
    Request req{.url = c.url, .headers = {{"Authorization", "Bearer SECRET"}}, .timeout_s = 0.3};
    std::string what;
    EXPECT_EQ(kind_of_failure(req, &what), c.kind) << what;
    EXPECT_NE(what.find(c.named), std::string::npos) << what;
    EXPECT_EQ(what.find("SECRET"), std::string::npos) << what;
  }
  EXPECT_EQ(qv::http::redacted_url("https://u:p@api.qv.test:8443/a/b?key=SECRET#frag"), "https://api.qv.test/a/b");
  EXPECT_EQ(qv::http::redacted_url("https://api.qv.test"), "https://api.qv.test/");
  EXPECT_EQ(qv::http::redacted_url("::not a url?key=SECRET"), "(unparsable address)");
}

TEST(HttpUrl, PartsMarkEveryQueryFragmentAndCredential) {
  struct Case {
    const char* url;
    const char* path;
    bool credentials, query, fragment;
  };
  const Case cases[] = {
      {"https://h", "/", false, false, false},
      {"HTTPS://h/a/../b/", "/b/", false, false, false},
      {"https://h/b?", "/b", false, true, false},
      {"https://h/b#", "/b", false, false, true},
      {"https://h?k=1", "/", false, true, false},
      {"https://h/b#x?y", "/b", false, false, true},
      {"https://u:p@h/b", "/b", true, false, false},
      {"https://u@h", "/", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto p = qv::http::url_parts(c.url);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->scheme, "https");
    EXPECT_EQ(p->host, "h");
    EXPECT_EQ(p->path, c.path);
    EXPECT_EQ(p->credentials, c.credentials);
    EXPECT_EQ(p->query, c.query);
    EXPECT_EQ(p->fragment, c.fragment);
  }
  for (const char* bad : {"h/b", "https://", "https://h b/", ""}) EXPECT_FALSE(qv::http::url_parts(bad)) << bad;
  EXPECT_EQ(qv::http::url_parts("https://h/b")->port, "443");
  EXPECT_EQ(qv::http::url_parts("https://h:8443/b")->port, "8443");
}

class HttpsRouted : public ::testing::Test {
 protected:
  FakeHttpServer server{FakeHttpServer::Scheme::https};
};

TEST_F(HttpsRouted, RealHttpsUrlReachesTheFakeWithTlsChecked) {
  server.reply("GET", "/v1/ping", 200, "pong");
  qv::http::ScopedTestRouting route("api.qv.test", 443, server.port(), server.certificates()->ca_file());
  const auto resp = qv::http::send({.url = "https://api.qv.test/v1/ping"});
  EXPECT_EQ(resp.status_code, 200);
  EXPECT_EQ(resp.body, "pong");
  EXPECT_EQ(server.requests().at(0).header("Host"), "api.qv.test");
}

TEST_F(HttpsRouted, FollowsAskedRedirectsBetweenHttpsAddresses) {
  server.reply("GET", "/start", 302, "", "text/plain", {{"Location", "https://api.qv.test/final"}});
  server.reply("GET", "/final", 200, "landed");
  qv::http::ScopedTestRouting route("api.qv.test", 443, server.port(), server.certificates()->ca_file());
  const auto resp = qv::http::send({.url = "https://api.qv.test/start", .follow_redirects = true});
  EXPECT_EQ(resp.status_code, 200);
  EXPECT_EQ(resp.body, "landed");
  EXPECT_EQ(resp.header("Location"), "");  // headers of the final answer only
}

TEST_F(HttpsRouted, UntrustedCertificateFailsAsTls) {
  server.reply("GET", "/v1/ping", 200, "pong");
  const qv::test::TestCertificates other_ca;
  struct Case {
    std::string host;
    std::string ca;
  } cases[] = {
      {"api.qv.test", other_ca.ca_file()},                  // signed by a CA we do not trust
      {"api.qv.test", ""},                                  // only the system's CAs
      {"other.example", server.certificates()->ca_file()},  // trusted CA, wrong host name
  };
  for (const auto& c : cases) {
    qv::http::ScopedTestRouting route(c.host, 443, server.port(), c.ca);
    std::string what;
    EXPECT_EQ(kind_of_failure({.url = "https://" + c.host + "/v1/ping?key=SECRET"}, &what), TransportErrorKind::tls) << what;
    EXPECT_EQ(what.find("SECRET"), std::string::npos) << what;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpTransport, OverrideTakesEveryRequest) {
  struct Recorder : qv::http::Transport {
    std::vector<std::string> urls;
    qv::http::Response send(const Request& req) override {
      urls.push_back(req.url);
      qv::http::Response r;
      r.status_code = 418;
      return r;
    }
  } fake;
  {
    qv::http::ScopedTransportOverride use(fake);
    EXPECT_EQ(qv::http::send({.url = "https://api.qv.test/a"}).status_code, 418);
    EXPECT_EQ(&qv::http::default_transport(), &fake);
  }
  EXPECT_EQ(fake.urls, std::vector<std::string>{"https://api.qv.test/a"});
  EXPECT_NE(&qv::http::default_transport(), &fake);
}

}  // namespace
