/*
 * Keeps one API key per supported provider in the Credential Manager, reads it back, deletes it
 * and tells whether it is there. Saving, reading and deleting build the target name from the
 * namespace and the normalised provider, so a key saved under one spelling is found under another.
 * A missing credential is an ordinary answer, while other failed calls become a
 * CredentialStoreError carrying the system's error code.
 */
#include "own_keys/credential_store.h"

#include <openssl/crypto.h>

#include <memory>

#include "common/unicode.h"
#include "common/utf8.h"

namespace qv::own_keys {

namespace {

using namespace qv::win;

std::string failure(const char* call, DWORD code) {
  return std::string(call) + " başarısız (WinError=" + std::to_string(code) + ").";
}

// Frees the record CredReadW handed out on every way out of a read.
struct CredentialRecord {
  CREDENTIALW* p = nullptr;
  ~CredentialRecord() {
    if (p) CredFree(p);
  }
};

}  // namespace

std::string normalize_provider(const std::string& provider) { return qv::py_lower(qv::py_strip(provider)); }

WindowsCredentialStore::WindowsCredentialStore(const std::string& ns)
    : ns_(qv::py_strip(ns.empty() ? std::string(DEFAULT_NAMESPACE) : ns)) {}

// An unsupported provider throws here, before the Credential Manager is called. With the namespace
// "Demo", " Groq " gives "Demo:groq".
std::string WindowsCredentialStore::_target_name(const std::string& provider) const {
  const std::string p = normalize_provider(provider);
  if (p != "openai" && p != "groq") throw std::invalid_argument("Desteklenmeyen BYOK sağlayıcısı: " + provider);
  return ns_ + ":" + p;
}

void WindowsCredentialStore::save_api_key(const std::string& provider, const std::string& api_key) const {
  _require_windows();
  std::string key = qv::py_strip(api_key);
  if (key.empty()) throw std::invalid_argument("Kaydedilecek API anahtarı boş olamaz.");
  const std::string target = _target_name(provider);
  // The record below holds bare pointers into these strings and into key, so they must stay alive
  // and unchanged until CredWriteW returns.
  std::u16string target_w = to_wide(target), comment_w = to_wide(CREDENTIAL_COMMENT),
                 user_w = to_wide(normalize_provider(provider));

  CREDENTIALW cred{};
  cred.Flags = 0;
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target_w.data();
  cred.Comment = comment_w.data();
  // The length is in bytes without a terminator, which is why load_api_key rebuilds the key from
  // pointer and size.
  cred.CredentialBlobSize = static_cast<DWORD>(key.size());
  cred.CredentialBlob = reinterpret_cast<BYTE*>(key.data());
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  cred.AttributeCount = 0;
  cred.Attributes = nullptr;
  cred.TargetAlias = nullptr;
  cred.UserName = user_w.data();
  const BOOL ok = CredWriteW(&cred, 0);
  // Read before the wipe, as a later call may overwrite the last error. The wipe in turn comes
  // before the check, so a failed write clears this buffer too.
  const DWORD code = GetLastError();
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) throw CredentialStoreError(failure("CredWriteW", code));
}

std::optional<std::string> WindowsCredentialStore::load_api_key(const std::string& provider) const {
  _require_windows();
  const std::u16string target = to_wide(_target_name(provider));
  CredentialRecord rec;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &rec.p)) {
    const DWORD code = GetLastError();
    rec.p = nullptr;  // a failed read hands out nothing to free
    if (code == ERROR_NOT_FOUND) return std::nullopt;
    throw CredentialStoreError(failure("CredReadW", code));
  }
  if (!rec.p || !rec.p->CredentialBlob || rec.p->CredentialBlobSize == 0) return std::nullopt;
  // Copied out because rec frees the record when this function returns.
  std::string bytes(reinterpret_cast<const char*>(rec.p->CredentialBlob), rec.p->CredentialBlobSize);
  if (!qv::utf8_valid(bytes)) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    // The text names the failure only: the bytes are a secret.
    throw std::invalid_argument("the stored credential is not valid UTF-8");
  }
  return bytes;
}

bool WindowsCredentialStore::delete_api_key(const std::string& provider) const {
  _require_windows();
  const std::u16string target = to_wide(_target_name(provider));
  if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_NOT_FOUND) return false;
  throw CredentialStoreError(failure("CredDeleteW", code));
}

// Goes through a full read, so a failed read or a blob that is not UTF-8 throws here instead of
// answering false.
bool WindowsCredentialStore::has_api_key(const std::string& provider) const {
  const auto key = load_api_key(provider);
  return key && !key->empty();
}

}  // namespace qv::own_keys
