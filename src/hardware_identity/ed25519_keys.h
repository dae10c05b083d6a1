#pragma once
// Plain Ed25519 (RFC 8032) over OpenSSL EVP: keys from and to their 32 raw bytes, and signing
// of whole messages with no hashing beforehand. Internal to the identity module.
#include <string>
#include <string_view>

#include "hardware_identity/device_identity.h"

namespace qv::hardware_identity::detail {

// std::invalid_argument unless `raw` is 32 bytes.
PrivateKey ed25519_from_raw(std::string_view raw);
// A new key pair; its 32 raw private bytes go to `raw_out`.
PrivateKey ed25519_generate(std::string& raw_out);
std::string ed25519_raw_public(const PrivateKey& key);
// The 64-byte signature; std::runtime_error when OpenSSL fails.
std::string ed25519_sign(const PrivateKey& key, std::string_view message);

}  // namespace qv::hardware_identity::detail
