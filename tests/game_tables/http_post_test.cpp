/*
 * Posts to a local fake server and compares what the caller gets back with what the server
 * recorded, covering chunked streaming, JSON and raw bodies, redirects and error statuses. Routes
 * are registered before the post, and the recorded requests are read after it. The last test needs
 * no server, because a scoped override answers in place of the network.
 */
#include <gtest/gtest.h>

#include "game_tables/http_post.h"
#include "support/fake_http_server.h"

namespace gt = qv::game_tables;
using qv::test::FakeHttpServer;

TEST(HttpPost, ChunkedBodyArrivesInPiecesThatRejoin) {
  FakeHttpServer server;
  std::string body;
  // The repeating alphabet makes a lost or swapped piece visible; 3000 bytes in chunks of 700 are
  // four full ones and one of 200.
  for (int i = 0; i < 3000; ++i) body += char('a' + i % 26);
  server.on("POST", "/tts", [&](const qv::test::RecordedRequest&, httplib::Response& res) {
    server.reply_chunked(res, body, 700, 0.0, "audio/mpeg");
  });
  gt::HttpPostOptions opts;
  opts.headers = {{"xi-api-key", "k"}, {"Content-Type", "application/json"}};
  opts.json_body = nlohmann::ordered_json{{"text", "merhaba"}, {"voice", "tr-TR-AhmetNeural"}};
  opts.stream = true;
  auto res = gt::http_post(server.url("/tts"), opts);
  EXPECT_EQ(res.status_code(), 200);
  std::string joined;
  res.iter_content([&](std::string_view piece) {
    EXPECT_LE(piece.size(), 4096u);
    joined.append(piece);
  });
  EXPECT_EQ(joined, body);
  auto req = server.requests().at(0);
  // Member order and the space after each comma and colon are part of the expected bytes;
  // nlohmann's plain dump() would leave the spaces out.
  EXPECT_EQ(req.body, R"({"text": "merhaba", "voice": "tr-TR-AhmetNeural"})");
  EXPECT_EQ(req.header("xi-api-key"), "k");
}

TEST(HttpPost, RedirectsAreNotFollowedAndFailureStatusesReturn) {
  FakeHttpServer server;
  server.reply("POST", "/moved", 302, "", "text/plain", {{"Location", server.url("/other")}});
  server.reply("POST", "/bad", 401, R"({"error": "bad key"})", "application/json");
  gt::HttpPostOptions opts;
  opts.data = std::string("raw-bytes");
  auto moved = gt::http_post(server.url("/moved"), opts);
  EXPECT_EQ(moved.status_code(), 302);
  auto bad = gt::http_post(server.url("/bad"), opts);
  EXPECT_EQ(bad.status_code(), 401);
  EXPECT_EQ(bad.json()["error"], "bad key");
  // One request per post: following the redirect to /other would have added a third.
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests().at(0).body, "raw-bytes");
}

TEST(HttpPost, EarlyCloseAndRefusedAddresses) {
  FakeHttpServer server;
  server.on("POST", "/long", [&](const qv::test::RecordedRequest&, httplib::Response& res) {
    server.reply_chunked(res, std::string(200000, 'x'), 4096, 0.01);
  });
  gt::HttpPostOptions opts;
  opts.stream = true;
  {
    auto res = gt::http_post(server.url("/long"), opts);
    std::string first;
    bool got = false;
    res.iter_content([&](std::string_view p) {
      // The flag keeps the first piece from being overwritten by later ones.
      if (!got) first = std::string(p);
      got = true;
    }, 10);
    EXPECT_LE(first.size(), 10u);
    res.close();
  }
  EXPECT_THROW(gt::http_post("http://vendor.example/tts", opts), qv::http::HttpTransportError);
}

TEST(HttpPost, TestOverrideTakesEveryCall) {
  std::string seen;
  // The lambda writes to seen by reference, so seen is declared first and outlives the override.
  gt::ScopedHttpPostOverride over([&](const std::string& url, const gt::HttpPostOptions&) {
    seen = url;
    qv::http::Response r;
    r.status_code = 200;
    r.body = "abc";
    return gt::HttpPostResponse(std::move(r));
  });
  auto res = gt::http_post("https://vendor.example/x");
  EXPECT_EQ(seen, "https://vendor.example/x");
  EXPECT_EQ(res.content(), "abc");
  // The first content() call uses up the body, so a second one gives an empty string.
  EXPECT_EQ(res.content(), "");
}
