// The signed request headers: their values, the canonical text behind the proof, and the proof
// checked by the openssl command line with the identity's public key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "common/clock.h"
#include "common/crypto.h"
#include "hardware_identity/device_identity.h"
#include "support/fake_dpapi.h"

namespace {

using namespace qv::hardware_identity;
namespace fs = std::filesystem;

// Turns URL-safe base64 back into the standard alphabet and restores the padding before decoding.
// A 43-character public key gets one '=' and gives 32 bytes; an 86-character proof gets two and
// gives 64.
std::string b64url_decode(std::string s) {
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4) s += '=';
  return qv::base64_decode(s);
}

// Returns the first header called `name`. A missing one records a non-fatal failure and yields an
// empty string, so the calling test runs on and reports its other mismatches too.
std::string header(const DeviceSignedHeaders& h, const std::string& name) {
  for (const auto& [k, v] : h) {
    if (k == name) return v;
  }
  ADD_FAILURE() << "no header " << name;
  return {};
}

// Rebuilds the signed text independently of the signer, taking time, id and nonce from the headers
// it returned. The timestamp comes before the device id here, although the headers list the id
// first. The body enters only as its SHA-256 in hex, so newlines or NUL bytes in it cannot shift
// the lines, and no newline follows the nonce.
std::string canonical(const std::string& method, const std::string& path, const std::string& body,
                      const DeviceSignedHeaders& h) {
  return std::string(PROOF_CONTEXT_LABEL) + "\n" + method + "\n" + path + "\n" + qv::hex_lower(qv::sha256(body)) +
         "\n" + header(h, "X-Device-Timestamp") + "\n" + header(h, "X-Device-Id") + "\n" + header(h, "X-Device-Nonce");
}

class SignedHeaders : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-headers-" + qv::hex_lower(qv::random_bytes(6)));
    // The fixture never creates `dir_` itself, so this call has to come before the key file is
    // written into it.
    id_ = load_or_create_device_identity(dir_.string());
    // SubjectPublicKeyInfo of an Ed25519 key: a fixed 12-byte prefix and the raw 32 bytes.
    const std::string spki = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) +
                             b64url_decode(id_->public_key_b64u());
    // Prefix and key make 44 bytes, which is 60 base64 characters and fits on one PEM line. The
    // temporary stream closes at the end of the statement, so the file is complete before openssl
    // reads it.
    std::ofstream(dir_ / "pub.pem") << "-----BEGIN PUBLIC KEY-----\n"
                                    << qv::base64_encode(spki) << "\n-----END PUBLIC KEY-----\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Whether `openssl pkeyutl` accepts the proof over `text`.
  bool openssl_verifies(const std::string& text, const std::string& proof) {
    std::ofstream(dir_ / "text", std::ios::binary) << text;
    std::ofstream(dir_ / "sig", std::ios::binary) << b64url_decode(proof);
    // `-rawin` hands openssl the text itself rather than a digest, as Ed25519 signs the whole
    // message. Output is discarded and only exit status 0 counts, so a command that cannot run
    // also reads as a rejected proof.
    const std::string cmd = "openssl pkeyutl -verify -pubin -inkey '" + (dir_ / "pub.pem").string() + "' -rawin -in '" +
                            (dir_ / "text").string() + "' -sigfile '" + (dir_ / "sig").string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

  // Declared before `id_`, so it is in place before the identity is loaded and outlives it.
  qv::test::ScopedFakeDpapi dpapi_;
  fs::path dir_;
  std::shared_ptr<const ClientDeviceIdentity> id_;
};

TEST_F(SignedHeaders, FourHeadersInOrderWithTheirValues) {
  struct Case {
    const char* what;
    std::string method, path, body;
    std::optional<int64_t> ts;
    std::optional<std::string> nonce;
    // `signed_method` is the method as the canonical text must carry it, which differs from
    // `method` in the lower-case row.
    std::string expect_ts, expect_nonce, signed_method;
  };
  const std::vector<Case> cases = {
      {"timestamp 0 is kept", "GET", "/api/v2/me", "", 0, "n1", "0", "n1", "GET"},
      {"empty nonce is kept", "POST", "/api/v2/consent", "{\"a\": 1}", 1700000000, "", "1700000000", "", "POST"},
      {"lower-case method", "post", "/x?y=1&z=%20", "body", 5, "abc", "5", "abc", "POST"},
      {"negative and large time", "PUT", "/", std::string("\0\xff", 2), -1, "n", "-1", "n", "PUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DeviceSignedHeaders h = id_->sign_request_headers(c.method, c.path, c.body, c.ts, c.nonce);
    // Fatal, because the lines below index up to h[3].
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[0], (std::pair<std::string, std::string>{"X-Device-Id", id_->device_id()}));
    EXPECT_EQ(h[1], (std::pair<std::string, std::string>{"X-Device-Timestamp", c.expect_ts}));
    EXPECT_EQ(h[2], (std::pair<std::string, std::string>{"X-Device-Nonce", c.expect_nonce}));
    EXPECT_EQ(h[3].first, "X-Device-Proof");
    // A 64-byte signature is 512 bits, which takes 86 base64 characters once the two '=' are
    // dropped.
    EXPECT_EQ(h[3].second.size(), 86u);
    EXPECT_EQ(h[3].second.find('='), std::string::npos);
    const std::string text = canonical(c.signed_method, c.path, c.body, h);
    // The nonce is the last line, so an empty one leaves the text ending in the newline after the
    // device id.
    if (c.expect_nonce.empty()) {
      EXPECT_EQ(text.back(), '\n');
    }
    EXPECT_TRUE(openssl_verifies(text, h[3].second)) << text;
  }
}

TEST_F(SignedHeaders, ChangingAnyLineBreaksTheProof) {
  const DeviceSignedHeaders h = id_->sign_request_headers("POST", "/api/v2/translate", "payload", 1234, "nonce-1");
  const std::string text = canonical("POST", "/api/v2/translate", "payload", h);
  // The untouched text must verify first; otherwise the rejections below could come from a broken
  // openssl call.
  ASSERT_TRUE(openssl_verifies(text, h[3].second));
  size_t start = 0;
  for (int line = 1; line <= 7; ++line) {
    const size_t end = text.find('\n', start);
    std::string changed = text;
    changed.insert(end == std::string::npos ? text.size() : end, "x");
    EXPECT_FALSE(openssl_verifies(changed, h[3].second)) << "line " << line;
    start = end + 1;
  }
}

// Ed25519 signatures are deterministic, so with time and nonce fixed the whole header list can be
// compared, proof included. A body of one blank hashes differently from an empty one and must
// change the proof.
TEST_F(SignedHeaders, EqualInputsGiveEqualHeadersAndAbsentBodyIsEmpty) {
  const auto a = id_->sign_request_headers("GET", "/p", {}, 99, "n");
  EXPECT_EQ(a, id_->sign_request_headers("GET", "/p", "", 99, "n"));
  EXPECT_EQ(a, id_->sign_request_headers("get", "/p", std::string_view(), 99, "n"));
  EXPECT_NE(a[3], id_->sign_request_headers("GET", "/p", " ", 99, "n")[3]);
}

TEST_F(SignedHeaders, AbsentNonceIsFreshAndAbsentTimeIsNow) {
  // The wall time has a fraction of .9 to show that the timestamp is cut down to 1700000123 and
  // not rounded up to 1700000124.
  qv::FakeClock fake(1000.0, 1700000123.9);
  qv::ScopedClockOverride use(fake);
  std::set<std::string> nonces;
  for (int i = 0; i < 20; ++i) {
    const auto h = id_->sign_request_headers("GET", "/");
    const std::string n = header(h, "X-Device-Nonce");
    // 22 characters is the unpadded base64url length of 16 bytes.
    ASSERT_EQ(n.size(), 22u);
    EXPECT_EQ(n.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << n;
    EXPECT_EQ(header(h, "X-Device-Timestamp"), "1700000123");
    nonces.insert(n);
  }
  // The timestamp was the same in every pass, so the nonces cannot owe their difference to the
  // wall time; one repeat would leave fewer than 20 in the set.
  EXPECT_EQ(nonces.size(), 20u);
}

TEST_F(SignedHeaders, OneIdentitySignsOnManyThreads) {
  // Computed before any thread starts. With time and nonce fixed, each of the 8 x 50 signatures
  // must equal it, so a difference would point to state shared between the calls.
  const auto expected = id_->sign_request_headers("POST", "/t", "b", 7, "n");
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (id_->sign_request_headers("POST", "/t", "b", 7, "n") != expected) ++mismatches;
      }
    });
  }
  // Joining first makes the count final before it is checked.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
