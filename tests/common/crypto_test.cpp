#include "common/crypto.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Crypto, DigestsOfKnownInputs) {
  EXPECT_EQ(qv::hex_lower(qv::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(qv::hex_lower(qv::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(qv::hex_lower(qv::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(qv::sha256("abc").size(), 32u);
}

TEST(Crypto, Base64EncodeForms) {
  const std::string bytes("\xfb\xff\xbf", 3);
  EXPECT_EQ(qv::base64_encode(""), "");
  EXPECT_EQ(qv::base64_encode("a"), "YQ==");
  EXPECT_EQ(qv::base64_encode("abcd"), "YWJjZA==");
  EXPECT_EQ(qv::base64_encode(bytes), "+/+/");
  EXPECT_EQ(qv::base64url_encode(bytes), "-_-_");
  EXPECT_EQ(qv::base64url_encode("a"), "YQ");
  EXPECT_EQ(qv::base64url_encode(std::string(32, '\x01')).size(), 43u);
}

TEST(Crypto, Base64DecodeFollowsPythonsLenientRules) {
  struct Case {
    std::string in;
    std::string out;
  } ok[] = {
      {"YWJj", "abc"},
      {"YW*Jj", "abc"},        // bytes outside the alphabet are skipped
      {"YW\r\nJj\n", "abc"},
      {"YQ==YQ==", "a"},        // a complete padded quantum ends the decoding
      {"YQ===", "a"},
      {"=YQ==", "a"},           // padding before two data characters is ignored
      {"YWI=Jj", "ab"},
      {"-_-_+/+/", std::string("\xfb\xff\xbf", 3)},  // url-safe characters are not in the alphabet
      {"", ""},
  };
  for (const auto& c : ok) EXPECT_EQ(qv::base64_decode(c.in), c.out) << c.in;
  for (const std::string bad : {"YQ", "YQ=", "YWJjZ", "Y", "YWJ"}) {
    EXPECT_THROW(qv::base64_decode(bad), std::invalid_argument) << bad;
  }
  const std::string all = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
  }();
  EXPECT_EQ(qv::base64_decode(qv::base64_encode(all)), all);
}

TEST(Crypto, RandomTokensAndUuids) {
  EXPECT_EQ(qv::random_bytes(0), "");
  EXPECT_EQ(qv::random_bytes(1000).size(), 1000u);
  EXPECT_NE(qv::random_bytes(16), qv::random_bytes(16));
  const std::string token = qv::token_urlsafe(16);
  EXPECT_EQ(token.size(), 22u);
  EXPECT_EQ(qv::token_urlsafe(32).size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);

  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string u = qv::uuid4();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[8], '-');
    EXPECT_EQ(u[13], '-');
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    EXPECT_EQ(u.find_first_not_of("0123456789abcdef-"), std::string::npos);
    seen.insert(u);
    const std::string h = qv::uuid4_hex();
    ASSERT_EQ(h.size(), 32u);
    EXPECT_EQ(h[12], '4');
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
