/*
 * Applies a SHA-256 counter keystream to a buffer by XOR. Key and salt are hashed once into a base
 * state, and each 32-byte block finishes a copy of it with its own counter.
 */
#include "sealed_bundle/unmask.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace qv::sealed_bundle::detail {

std::string unmask_with_key(std::string_view key, std::string_view data, std::string_view salt) {
  // The counter has 32 bits, so a longer input would reuse keystream from block 0. At exactly the
  // limit the last block still uses 2^32 - 1.
  if (data.size() > kUnmaskMaxBytes) throw std::overflow_error("sealed store: input past 2^32 keystream blocks");
  std::string out(data.size(), '\0');
  if (data.empty()) return out;
  using Ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
  Ctx base(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  Ctx block_ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!base || !block_ctx || EVP_DigestInit_ex(base.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(base.get(), key.data(), key.size()) != 1 ||
      EVP_DigestUpdate(base.get(), salt.data(), salt.size()) != 1) {
    throw std::runtime_error("sealed store: SHA-256 is unavailable");
  }
  unsigned char block[EVP_MAX_MD_SIZE];
  uint32_t counter = 0;
  for (size_t offset = 0; offset < data.size(); offset += 32, ++counter) {
    // Written out byte by byte so the keystream does not depend on the machine's byte order;
    // counter 258 gives 0, 0, 1, 2.
    const unsigned char be[4] = {static_cast<unsigned char>(counter >> 24), static_cast<unsigned char>(counter >> 16),
                                 static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
    unsigned int len = 0;
    // The key material is absorbed once; each block continues a copy of that state.
    if (EVP_MD_CTX_copy_ex(block_ctx.get(), base.get()) != 1 || EVP_DigestUpdate(block_ctx.get(), be, 4) != 1 ||
        EVP_DigestFinal_ex(block_ctx.get(), block, &len) != 1 || len != 32) {
      throw std::runtime_error("sealed store: SHA-256 failed");
    }
    // The last block may be partial: 70 bytes take chunks of 32, 32 and 6, and the rest of the
    // third digest goes unused.
    const size_t chunk = std::min<size_t>(32, data.size() - offset);
    for (size_t i = 0; i < chunk; ++i) out[offset + i] = static_cast<char>(data[offset + i] ^ block[i]);
  }
  return out;
}

}  // namespace qv::sealed_bundle::detail
