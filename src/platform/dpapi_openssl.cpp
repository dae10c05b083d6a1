// CryptProtectData / CryptUnprotectData: argument checks, the facility switch, and the real
// facility (AES-256-GCM under a per-user master key, entropy as associated data).
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "common/crypto.h"
#include "platform/dpapi.h"
#include "platform/stand_in.h"

namespace qv::win {

template <>
std::atomic<DpapiFacility*>& override_slot<DpapiFacility>() {
  // A function-local static, so the slot is ready however early in start-up the first call comes.
  static std::atomic<DpapiFacility*> slot{nullptr};
  return slot;
}

namespace {

constexpr char kMagic[4] = {'Q', 'V', 'D', 'P'};
constexpr BYTE kVersion = 1;
constexpr size_t kKeyIdLen = 8;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
// 4 + 1 + 8 + 12 = 25 bytes before the ciphertext; with the tag the overhead is 41, the size of a
// blob for empty input. These lengths are the stored format: changing one makes existing blobs
// unreadable.
constexpr size_t kHeaderLen = sizeof kMagic + 1 + kKeyIdLen + kNonceLen;
constexpr size_t kOverhead = kHeaderLen + kTagLen;
constexpr size_t kMasterKeyLen = 32;

// Built on first use, so while an override answers the calls no real key store is made.
DpapiFacility& default_facility() {
  static const std::unique_ptr<DpapiFacility> facility = make_openssl_dpapi(make_master_key_store());
  return *facility;
}

DpapiFacility& current_facility() {
  DpapiFacility* f = override_slot<DpapiFacility>().load(std::memory_order_acquire);
  return f ? *f : default_facility();
}

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE_;
}

// An empty blob may carry a null pointer; a length without data may not.
bool blob_ok(const DATA_BLOB* b) { return b->cbData == 0 || b->pbData != nullptr; }

// Null pointers and machine scope are refused before any facility sees the call.
bool arguments_ok(DATA_BLOB* in, DATA_BLOB* entropy, DWORD flags, DATA_BLOB* out) {
  if (!in || !out || !blob_ok(in)) return false;
  if (entropy && !blob_ok(entropy)) return false;
  return (flags & CRYPTPROTECT_LOCAL_MACHINE) == 0;
}

// A missing blob and an empty one both give an empty view, so null entropy and zero-length entropy
// are interchangeable between protect and unprotect.
std::string_view view(const DATA_BLOB* b) {
  if (!b || b->cbData == 0) return {};
  return {reinterpret_cast<const char*>(b->pbData), b->cbData};
}

// Wipes a copy of a master key when it goes out of scope.
struct KeyCopy {
  std::string bytes;
  ~KeyCopy() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Hands `n` bytes out on the local heap, or null when memory is exhausted.
BYTE* local_bytes(size_t n) { return static_cast<BYTE*>(LocalAlloc(n)); }

// Nothing throws out of a Windows-style call: an unreachable key store (MasterKeyError) or any
// other failure is a refusal with the key-state code; a keyring left locked, a cancel.
template <class Body>
BOOL guarded(Body&& body) {
  // The locked-keyring handler must stand before the catch-all, or a cancelled unlock would be
  // reported as a missing key.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  } catch (const KeyringLockedError&) {
    return fail(ERROR_CANCELLED);  // as Windows answers a cancelled prompt
  } catch (...) {
    return fail(NTE_BAD_KEY_STATE);
  }
}

class OpenSslDpapi final : public DpapiFacility {
 public:
  explicit OpenSslDpapi(std::shared_ptr<MasterKeyStore> store) : store_(std::move(store)) {}

  BOOL protect(DATA_BLOB* in, LPCWSTR, DATA_BLOB* entropy, DWORD, DATA_BLOB* out) override {
    return guarded([&] { return protect_checked(view(in), view(entropy), out); });
  }

  BOOL unprotect(DATA_BLOB* in, LPWSTR* description, DATA_BLOB* entropy, DWORD, DATA_BLOB* out) override {
    // Cleared before anything can fail, so the caller finds null here after a refusal too.
    if (description) *description = nullptr;
    return guarded([&] { return unprotect_checked(view(in), view(entropy), out); });
  }

 private:
  BOOL protect_checked(std::string_view plain, std::string_view aad, DATA_BLOB* out) {
    // The total must fit the DWORD in cbData, and EVP_CipherUpdate takes its length as an int.
    if (plain.size() > std::numeric_limits<DWORD>::max() - kOverhead ||
        plain.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
      return fail(ERROR_INVALID_PARAMETER);
    }
    // Fetched before the buffer is allocated: the store may throw, and then there is nothing to
    // free.
    KeyCopy key{store_->current_key()};
    if (key.bytes.size() != kMasterKeyLen) return fail(NTE_BAD_KEY_STATE);
    const std::string key_id = master_key_id(key.bytes);

    const size_t total = plain.size() + kOverhead;
    BYTE* buf = local_bytes(total);
    if (!buf) return fail(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(buf, kMagic, sizeof kMagic);
    // Offsets: magic 0-3, version 4, key id 5-12, nonce 13-24, ciphertext from 25.
    buf[4] = kVersion;
    std::memcpy(buf + 5, key_id.data(), kKeyIdLen);
    BYTE* nonce = buf + 5 + kKeyIdLen;
    BYTE* body = buf + kHeaderLen;
    // Each blob draws a fresh nonce, since GCM loses its protection when one repeats under the
    // same key. Ciphertext is as long as the plaintext, so the tag follows directly: 10 bytes of
    // input put it at offset 35 of 51.
    if (RAND_bytes(nonce, static_cast<int>(kNonceLen)) != 1 ||
        !gcm(true, key.bytes, nonce, plain, aad, body, body + plain.size())) {
      LocalFree(buf);
      return fail(NTE_BAD_KEY_STATE);
    }
    // The caller's blob is written only once encryption has succeeded.
    out->cbData = static_cast<DWORD>(total);
    out->pbData = buf;
    return TRUE_;
  }

  BOOL unprotect_checked(std::string_view blob, std::string_view aad, DATA_BLOB* out) {
    // The length test comes first: it keeps the fixed offsets below inside the blob and the
    // subtraction of kOverhead from wrapping. A 51-byte blob leaves 10 bytes of ciphertext.
    if (blob.size() < kOverhead || std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0 ||
        static_cast<BYTE>(blob[4]) != kVersion) {
      return fail(ERROR_INVALID_DATA);
    }
    const std::string_view key_id = blob.substr(5, kKeyIdLen);
    const auto* nonce = reinterpret_cast<const BYTE*>(blob.data() + 5 + kKeyIdLen);
    const std::string_view cipher = blob.substr(kHeaderLen, blob.size() - kOverhead);
    const auto* tag = reinterpret_cast<const BYTE*>(blob.data() + blob.size() - kTagLen);

    // Looked up by the id in the blob, not taken from current_key(), so blobs made under an
    // earlier key still open while the store holds that key.
    std::optional<std::string> found = store_->find_key(key_id);
    if (!found) return fail(NTE_BAD_KEY_STATE);
    KeyCopy key{std::move(*found)};
    OPENSSL_cleanse(found->data(), found->size());
    // Checked again here because any MasterKeyStore may be plugged in; a wrong key would otherwise
    // fail the tag check and look like damaged data.
    if (key.bytes.size() != kMasterKeyLen || master_key_id(key.bytes) != key_id) return fail(NTE_BAD_KEY_STATE);

    BYTE* buf = local_bytes(cipher.size());
    if (!buf) return fail(ERROR_NOT_ENOUGH_MEMORY);
    if (!gcm(false, key.bytes, nonce, cipher, aad, buf, const_cast<BYTE*>(tag))) {
      // GCM puts out plaintext before the tag is verified, so the unverified bytes are wiped
      // before the buffer is released.
      OPENSSL_cleanse(buf, cipher.size());
      LocalFree(buf);
      // Wrong entropy and altered ciphertext both end here, as a tag mismatch cannot tell them
      // apart.
      return fail(ERROR_INVALID_DATA);
    }
    out->cbData = static_cast<DWORD>(cipher.size());
    out->pbData = buf;
    return TRUE_;
  }

  // AES-256-GCM one way or the other; on decryption `tag` is checked, on encryption written.
  static bool gcm(bool encrypt, const std::string& key, const BYTE* nonce, std::string_view input,
                  std::string_view aad, BYTE* output, BYTE* tag) {
    CipherCtx c;
    const int enc = encrypt ? 1 : 0;
    int len = 0;
    // Set up in two steps: the cipher must be chosen before the nonce length can be set, and that
    // length before the nonce is given.
    if (!c.ctx || EVP_CipherInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) != 1 ||
        EVP_CipherInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const BYTE*>(key.data()), nonce, enc) != 1) {
      return false;
    }
    // A null output marks the bytes as associated data, which must go in before the text itself.
    if (!aad.empty() && EVP_CipherUpdate(c.ctx, nullptr, &len, reinterpret_cast<const BYTE*>(aad.data()),
                                         static_cast<int>(aad.size())) != 1) {
      return false;
    }
    // Empty input skips this step; the final call still yields a tag, covering the associated data
    // alone.
    if (!input.empty() && EVP_CipherUpdate(c.ctx, output, &len, reinterpret_cast<const BYTE*>(input.data()),
                                           static_cast<int>(input.size())) != 1) {
      return false;
    }
    // The expected tag has to be in place before EVP_CipherFinal_ex, which does the comparison.
    if (!encrypt && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag) != 1) {
      return false;
    }
    // In GCM this adds no output bytes; on decryption its result is the verdict on the tag.
    if (EVP_CipherFinal_ex(c.ctx, output + input.size(), &len) != 1) return false;
    // On encryption the tag exists only after the final call.
    return !encrypt || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag) == 1;
  }

  std::shared_ptr<MasterKeyStore> store_;
};

}  // namespace

BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, void*,
                      CRYPTPROTECT_PROMPTSTRUCT*, DWORD dwFlags, DATA_BLOB* pDataOut) {
  if (!arguments_ok(pDataIn, pOptionalEntropy, dwFlags, pDataOut)) return fail(ERROR_INVALID_PARAMETER);
  // The facility is chosen anew on each call, so an override takes effect at once.
  return current_facility().protect(pDataIn, szDataDescr, pOptionalEntropy, dwFlags, pDataOut);
}

BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy, void*,
                        CRYPTPROTECT_PROMPTSTRUCT*, DWORD dwFlags, DATA_BLOB* pDataOut) {
  if (!arguments_ok(pDataIn, pOptionalEntropy, dwFlags, pDataOut)) return fail(ERROR_INVALID_PARAMETER);
  return current_facility().unprotect(pDataIn, ppszDataDescr, pOptionalEntropy, dwFlags, pDataOut);
}

// Written into blobs by protect_checked and compared by unprotect_checked and the key store, so a
// different derivation would cut existing blobs off from their keys.
std::string master_key_id(std::string_view key) { return qv::sha256(key).substr(0, kKeyIdLen); }

std::unique_ptr<DpapiFacility> make_openssl_dpapi(std::shared_ptr<MasterKeyStore> store) {
  return std::make_unique<OpenSslDpapi>(std::move(store));
}

}  // namespace qv::win
