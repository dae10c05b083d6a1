/*
 * A post made while a ScriptedHttpPost lives reaches the lambda installed by its constructor,
 * which records the call, steps the clock, takes the next reply and wraps it in a ScriptedStream.
 * The lambda, the streams and the accessors share one State with the script position and counters.
 * A stream holds State strongly, so a response may be released after the ScriptedHttpPost has
 * gone. VendorRouting is independent of all this and redirects at the level of host and port.
 */
#include "support/fake_tts_vendors.h"

#include <utility>

namespace qv::test {

struct ScriptedHttpPost::State {
  qv::FakeClock* clock = nullptr;
  ScriptedClockSteps steps;
  std::vector<ScriptedReply> replies;
  size_t next = 0;
  std::vector<ScriptedCall> calls;
  int reads = 0;
  int releases = 0;

  void step(double seconds) const {
    if (clock && seconds != 0) clock->advance(seconds);
  }
};

namespace {

// F3's iter_content ends at an empty read, so an empty piece of the script is stepped over here
// (its clock step still counts) and the reader only ever sees real pieces or the end.
class ScriptedStream : public qv::http::Response::Stream {
 public:
  ScriptedStream(std::shared_ptr<ScriptedHttpPost::State> state, ScriptedReply reply)
      : state_(std::move(state)), reply_(std::move(reply)) {}
  ~ScriptedStream() override {
    ++state_->releases;
    state_->step(state_->steps.at_release);
  }

  // Serves at most one piece per call, in chunks of max_bytes: "abcde" read with 2 gives "ab",
  // "cd", "e". The clock steps only at offset 0, so those three reads cost one before_piece step.
  std::string read(size_t max_bytes) override {
    ++state_->reads;
    while (next_ < reply_.pieces.size()) {
      // Empty pieces count towards break_after, because this test runs again after each one is
      // skipped.
      if (reply_.break_after && next_ >= *reply_.break_after) {
        throw qv::http::HttpTransportError(qv::http::TransportErrorKind::io, "scripted broken read");
      }
      std::string& piece = reply_.pieces[next_];
      if (piece.empty()) {
        state_->step(state_->steps.before_piece);
        ++next_;
        continue;
      }
      if (offset_ == 0) state_->step(state_->steps.before_piece);
      std::string out = piece.substr(offset_, max_bytes);
      offset_ += out.size();
      if (offset_ >= piece.size()) {
        ++next_;
        offset_ = 0;
      }
      return out;
    }
    // Catches a break_after equal to the number of pieces: with 2 of 2, both are served and the
    // next read throws instead of ending the body. A larger value never breaks.
    if (reply_.break_after && next_ >= *reply_.break_after) {
      throw qv::http::HttpTransportError(qv::http::TransportErrorKind::io, "scripted broken read");
    }
    return {};
  }

 private:
  std::shared_ptr<ScriptedHttpPost::State> state_;
  ScriptedReply reply_;
  size_t next_ = 0;
  size_t offset_ = 0;
};

}  // namespace

ScriptedHttpPost::ScriptedHttpPost(qv::FakeClock* clock, ScriptedClockSteps steps)
    : state_(std::make_shared<State>()) {
  state_->clock = clock;
  state_->steps = steps;
  std::weak_ptr<State> weak = state_;
  override_ = std::make_unique<qv::game_tables::ScopedHttpPostOverride>(
      [weak](const std::string& url, const qv::game_tables::HttpPostOptions& options) {
        auto state = weak.lock();
        state->calls.push_back({url, options});
        state->step(state->steps.at_post);
        ScriptedReply reply = state->next < state->replies.size() ? state->replies[state->next] : ScriptedReply{599, {}, {}};
        ++state->next;
        qv::http::Response response;
        // The status is taken before the reply is moved into the stream.
        response.status_code = reply.status;
        response.stream = std::make_shared<ScriptedStream>(state, std::move(reply));
        return qv::game_tables::HttpPostResponse(std::move(response));
      });
}

ScriptedHttpPost::~ScriptedHttpPost() = default;

void ScriptedHttpPost::push(ScriptedReply reply) { state_->replies.push_back(std::move(reply)); }
const std::vector<ScriptedCall>& ScriptedHttpPost::calls() const { return state_->calls; }
int ScriptedHttpPost::reads() const { return state_->reads; }
int ScriptedHttpPost::releases() const { return state_->releases; }

const TestCertificates& vendor_certificates() {
  // Built on the first call and shared by later ones.
  static const TestCertificates certs({"localhost", kAzureTestHost, kOpenAiHost, kGoogleTtsHost});
  return certs;
}

VendorRouting::VendorRouting(const FakeHttpServer& server, const FakeHttpServer* plain_server,
                             const std::string& ca_file) {
  for (const char* host : {kAzureTestHost, kOpenAiHost, kGoogleTtsHost}) {
    routes_.push_back(std::make_unique<qv::http::ScopedTestRouting>(host, 443, server.port(), ca_file));
    if (plain_server) {
      routes_.push_back(std::make_unique<qv::http::ScopedTestRouting>(host, 80, plain_server->port(), ""));
    }
  }
}

}  // namespace qv::test
