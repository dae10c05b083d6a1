#pragma once
// Digests, base64 and secure random values (OpenSSL 3).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

// Raw digest bytes, and their lower-case hex.
std::string sha1(std::string_view data);
std::string sha256(std::string_view data);
std::string hex_lower(std::string_view bytes);

std::string base64_encode(std::string_view data);
// Python's base64.b64decode (validate=False): characters outside the alphabet are dropped,
// decoding stops at the first complete padded quantum; wrong padding throws std::invalid_argument.
std::string base64_decode(std::string_view text);
std::string base64url_encode(std::string_view data);  // unpadded

std::string random_bytes(size_t count);  // CSPRNG; throws std::runtime_error when it fails
std::string token_urlsafe(size_t nbytes);  // 16 -> 22 characters
std::string uuid4();                       // "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"
std::string uuid4_hex();                   // the same without dashes

}  // namespace qv
