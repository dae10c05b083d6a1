/*
 * Wraps OpenSSL's digests and random source and converts between bytes and text, turning failures
 * into exceptions. The functions build on one another: base64url_encode reworks the output of
 * base64_encode, token_urlsafe feeds random_bytes into it, and uuid4 puts dashes into uuid4_hex.
 * base64_decode is a small state machine of its own, because it has to skip foreign characters and
 * stop at padding. No state is kept between calls.
 */
#include "common/crypto.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace qv {

namespace {

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  // Only the first `len` bytes are set: 20 for SHA-1, 32 for SHA-256. The explicit length also
  // keeps zero bytes inside the digest.
  return std::string(reinterpret_cast<const char*>(out), len);
}

// Gives the six-bit value 0..63, or -1 for anything else, "=" included.
int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string sha1(std::string_view data) { return digest(EVP_sha1(), data); }
std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }

std::string hex_lower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High half first. The unsigned loop variable matters: a negative char would index outside
    // kHex.
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0f]);
  }
  return out;
}

std::string base64_encode(std::string_view data) {
  // Keeps both the input length and the output length within int: the largest input allowed,
  // 1610612733 bytes, encodes to 2147483644 characters.
  if (data.size() > size_t(INT_MAX) / 4 * 3) throw std::invalid_argument("base64_encode: input too large");
  // Four characters per started group of three, plus the NUL that EVP_EncodeBlock writes: 5 bytes
  // need 8 + 1, and the resize drops the NUL.
  std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Python's binascii.a2b_base64 in its lenient mode: bytes outside the alphabet are skipped,
// "=" counts only once two data characters of a quantum are in, and a complete padded
// quantum ends the decoding (the rest is ignored).
std::string base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  int quad_pos = 0;
  int pads = 0;
  unsigned left = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      // After two data characters it takes two "=" to reach 4, after three it takes one. Earlier
      // ones are skipped without being counted.
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) return out;
      continue;
    }
    const int v = b64_value(c);
    if (v < 0) continue;
    pads = 0;
    switch (quad_pos) {
      case 0:
        left = unsigned(v);
        quad_pos = 1;
        break;
      case 1:
        // "TWFu" is 19, 22, 5, 46: 19<<2 | 22>>4 gives 77 ("M") and leaves 6, then 6<<4 | 5>>2
        // gives 97 ("a") and leaves 1, then 1<<6 | 46 gives 110 ("n").
        out.push_back(char((left << 2) | (unsigned(v) >> 4)));
        left = unsigned(v) & 0x0f;
        quad_pos = 2;
        break;
      case 2:
        out.push_back(char((left << 4) | (unsigned(v) >> 2)));
        left = unsigned(v) & 0x03;
        quad_pos = 3;
        break;
      default:
        out.push_back(char((left << 6) | unsigned(v)));
        left = 0;
        quad_pos = 0;
        break;
    }
  }
  // A single leftover character carries six bits, too few for a byte. Five characters have
  // produced 3 bytes, so the message computes 3 / 3 * 4 + 1 = 5.
  if (quad_pos == 1) {
    throw std::invalid_argument(fmt::format(
        "Invalid base64-encoded string: number of data characters ({}) cannot be 1 more than a multiple of 4",
        out.size() / 3 * 4 + 1));
  }
  if (quad_pos != 0) throw std::invalid_argument("Incorrect padding");
  return out;
}

std::string base64url_encode(std::string_view data) {
  std::string s = base64_encode(data);
  while (!s.empty() && s.back() == '=') s.pop_back();
  std::replace(s.begin(), s.end(), '+', '-');
  std::replace(s.begin(), s.end(), '/', '_');
  return s;
}

std::string random_bytes(size_t count) {
  std::string out(count, '\0');
  size_t done = 0;
  while (done < count) {
    // RAND_bytes takes an int count, so larger requests are filled in several rounds.
    const int n = static_cast<int>(std::min<size_t>(count - done, INT_MAX));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), n) != 1) {
      throw std::runtime_error("the secure random source failed");
    }
    done += static_cast<size_t>(n);
  }
  return out;
}

std::string token_urlsafe(size_t nbytes) { return base64url_encode(random_bytes(nbytes)); }

std::string uuid4_hex() {
  std::string b = random_bytes(16);
  b[6] = char((uint8_t(b[6]) & 0x0f) | 0x40);  // version 4
  b[8] = char((uint8_t(b[8]) & 0x3f) | 0x80);  // RFC 4122 variant
  return hex_lower(b);
}

std::string uuid4() {
  const std::string h = uuid4_hex();
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace qv
