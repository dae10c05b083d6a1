#pragma once
// Fakes for the speech vendors' adapters. ScriptedHttpPost takes every http_post of the process
// while it lives, records each call and answers from a script: statuses, body pieces, a broken
// read halfway, and a fake clock stepped at the post, before each piece and at the release.
// VendorRouting sends the three vendor hosts to a FakeHttpServer whose certificate names them.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/http.h"
#include "game_tables/http_post.h"
#include "support/fake_http_server.h"

namespace qv::test {

struct ScriptedReply {
  int status = 200;
  // The body, read by read. HttpPostResponse ends its iteration at an empty read, so a "" here is
  // stepped over (its clock step still counts) and readers only ever see real pieces.
  std::vector<std::string> pieces;
  std::optional<size_t> break_after;   // a broken read (HttpTransportError) after this many pieces
};

struct ScriptedCall {
  std::string url;
  qv::game_tables::HttpPostOptions options;
};

// Steps of the fake clock, in seconds.
struct ScriptedClockSteps {
  double at_post = 0;
  double before_piece = 0;
  double at_release = 0;
};

class ScriptedHttpPost {
 public:
  explicit ScriptedHttpPost(qv::FakeClock* clock = nullptr, ScriptedClockSteps steps = {});
  ~ScriptedHttpPost();
  ScriptedHttpPost(const ScriptedHttpPost&) = delete;
  ScriptedHttpPost& operator=(const ScriptedHttpPost&) = delete;

  // Replies are handed out in order; past the last one, every post gets 599.
  void push(ScriptedReply reply);
  void push_status(int status) { push({status, {}, {}}); }
  void push_body(std::string body, int status = 200) { push({status, {std::move(body)}, {}}); }

  const std::vector<ScriptedCall>& calls() const;
  int reads() const;     // how often a body was read from, over all replies
  int releases() const;  // how many replies were released (closed or destroyed)

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<qv::game_tables::ScopedHttpPostOverride> override_;
};

// Test certificates whose host certificate also names the three vendor hosts (Azure's for the
// region "westeurope"). One set per test program.
inline constexpr const char* kAzureTestHost = "westeurope.tts.speech.microsoft.com";
inline constexpr const char* kOpenAiHost = "api.openai.com";
inline constexpr const char* kGoogleTtsHost = "texttospeech.googleapis.com";
const TestCertificates& vendor_certificates();

// While it lives, https to the three vendor hosts reaches `server` (trusting `ca_file`, by default
// the vendor certificates' CA), and plain http to them reaches `plain_server` when one is given.
class VendorRouting {
 public:
  explicit VendorRouting(const FakeHttpServer& server, const FakeHttpServer* plain_server = nullptr,
                         const std::string& ca_file = vendor_certificates().ca_file());

 private:
  std::vector<std::unique_ptr<qv::http::ScopedTestRouting>> routes_;
};

}  // namespace qv::test
