/*
 * Encrypts and decrypts byte strings through the platform's data-protection calls. Each operation
 * copies its input and any entropy into owned blobs, makes the call with prompts forbidden, and
 * passes the platform's output buffer to take_output, which copies, wipes and frees it. A failed
 * call becomes a DpapiError carrying the platform's error code. The operations share no state.
 */
#include "hardware_identity/dpapi_protection.h"

#include <openssl/crypto.h>

#include <cstring>
#include <limits>

namespace qv::hardware_identity {
namespace {

using qv::win::DATA_BLOB;

void wipe(MadeBlob& made) {
  if (made.buffer) OPENSSL_cleanse(made.buffer.get(), made.record.cbData);
}

// Takes the platform's output buffer, releases it exactly once (also when the copy throws).
std::string take_output(DATA_BLOB& out) {
  struct Release {
    DATA_BLOB& blob;
    ~Release() {
      if (blob.pbData) {
        OPENSSL_cleanse(blob.pbData, blob.cbData);  // may be a private key
        qv::win::LocalFree(blob.pbData);
      }
      blob = DATA_BLOB{0, nullptr};
    }
  } release{out};
  // The returned string is built before the destructor of release runs, so the bytes are copied
  // out before they are wiped.
  return std::string(reinterpret_cast<const char*>(out.pbData), out.pbData ? out.cbData : 0);
}

DpapiError failure(const char* call) {
  // Read at once: nothing may run between the failed call and this read.
  const qv::win::DWORD code = qv::win::GetLastError();
  return DpapiError(std::string(call) + " başarısız (WinError=" + std::to_string(code) + ").", code);
}

// Without entropy the buffer stays null, and the callers then pass a null pointer instead of an
// empty record.
MadeBlob entropy_blob(const std::optional<std::string_view>& entropy) {
  if (entropy && !entropy->empty()) return _make_blob(*entropy);
  return {};
}

}  // namespace

MadeBlob _make_blob(std::string_view data) {
  // The record holds its length as a DWORD, so the cast below would cut off a larger size.
  if (data.size() > std::numeric_limits<qv::win::DWORD>::max()) throw std::invalid_argument("DPAPI input too large");
  MadeBlob made;
  if (!data.empty()) {
    made.buffer = std::make_unique<qv::win::BYTE[]>(data.size());
    std::memcpy(made.buffer.get(), data.data(), data.size());
  }
  // The pointer stays valid when the MadeBlob is moved, because moving a unique_ptr leaves the
  // heap block where it is.
  made.record = {static_cast<qv::win::DWORD>(data.size()), made.buffer.get()};
  return made;
}

std::string dpapi_protect(std::string_view plaintext, std::optional<std::string_view> entropy) {
  if (plaintext.empty()) throw DpapiError("Şifrelenecek veri boş olamaz.");
  MadeBlob in = _make_blob(plaintext);
  MadeBlob ent = entropy_blob(entropy);
  DATA_BLOB out{0, nullptr};
  const qv::win::BOOL ok = qv::win::CryptProtectData(&in.record, nullptr, ent.buffer ? &ent.record : nullptr,
                                                      nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) {
    // Built before the wipe, so that the error code is read first.
    DpapiError error = failure("CryptProtectData");
    wipe(in);
    throw error;
  }
  wipe(in);
  return take_output(out);
}

std::string dpapi_unprotect(std::string_view blob, std::optional<std::string_view> entropy) {
  if (blob.empty()) throw DpapiError("Çözülecek DPAPI blob boş olamaz.");
  MadeBlob in = _make_blob(blob);
  MadeBlob ent = entropy_blob(entropy);
  DATA_BLOB out{0, nullptr};
  if (!qv::win::CryptUnprotectData(&in.record, nullptr, ent.buffer ? &ent.record : nullptr, nullptr, nullptr,
                                   CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    throw failure("CryptUnprotectData");
  }
  return take_output(out);
}

}  // namespace qv::hardware_identity
