/*
 * Makes, imports and uses Ed25519 keys through OpenSSL's EVP interface, passing raw keys and
 * signatures as byte strings. A key comes from 32 stored bytes or from generation, and the
 * resulting handle then serves for deriving the public half and for signing. Handles are owned by
 * PrivateKey, which frees them with EVP_PKEY_free. OpenSSL failures surface as exceptions, and the
 * functions share no state.
 */
#include "hardware_identity/ed25519_keys.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qv::hardware_identity {

void EvpPkeyFree::operator()(evp_pkey_st* key) const noexcept { EVP_PKEY_free(key); }

namespace detail {
namespace {

constexpr size_t kRawLen = 32;
constexpr size_t kSigLen = 64;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

PrivateKey ed25519_from_raw(std::string_view raw) {
  if (raw.size() != kRawLen) throw std::invalid_argument("An Ed25519 private key must be 32 bytes long");
  PrivateKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(raw), raw.size()));
  if (!key) throw std::invalid_argument("not an Ed25519 private key");
  return key;
}

PrivateKey ed25519_generate(std::string& raw_out) {
  EVP_PKEY* made = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  // The chain stops at the first step that fails, including a null context.
  const bool ok = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &made) == 1;
  // Freed before the result is examined, so the throw below cannot leak it; a null context is
  // accepted.
  EVP_PKEY_CTX_free(ctx);
  // Ownership is taken before the check, so a key is released on the error path too.
  PrivateKey key(made);
  if (!ok || !key) throw std::runtime_error("Ed25519: key generation failed");
  raw_out.assign(kRawLen, '\0');
  size_t len = kRawLen;
  // len goes in as the room in the buffer and comes back as the number of bytes written, hence the
  // second test.
  if (EVP_PKEY_get_raw_private_key(key.get(), bytes(raw_out), &len) != 1 || len != kRawLen) {
    throw std::runtime_error("Ed25519: no raw private key");
  }
  return key;
}

std::string ed25519_raw_public(const PrivateKey& key) {
  std::string pub(kRawLen, '\0');
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), bytes(pub), &len) != 1 || len != kRawLen) {
    throw std::runtime_error("Ed25519: no public key");
  }
  return pub;
}

std::string ed25519_sign(const PrivateKey& key, std::string_view message) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) throw std::runtime_error("Ed25519: no signing context");
  std::string sig(kSigLen, '\0');
  size_t len = sig.size();
  // No digest: Ed25519 signs the whole message itself.
  const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestSign(ctx, bytes(sig), &len, bytes(message), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  // Tested only after the context is freed, so both outcomes release it.
  if (!ok || len != kSigLen) throw std::runtime_error("Ed25519: signing failed");
  return sig;
}

}  // namespace detail
}  // namespace qv::hardware_identity
