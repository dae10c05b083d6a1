#pragma once
// The user's own provider keys (OpenAI, Groq), one generic credential per provider in the
// Credential Manager under the store's namespace. Nothing is cached: every query reads the
// credential again, so a key removed by any means is missing at the very next query.
// On Linux the Credential Manager is the Secret Service stand-in of platform/credman.h; keys
// never go to a file of our own.
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/credman.h"

namespace qv::own_keys {

inline constexpr qv::win::DWORD CRED_TYPE_GENERIC = qv::win::CRED_TYPE_GENERIC;
inline constexpr qv::win::DWORD CRED_PERSIST_LOCAL_MACHINE = qv::win::CRED_PERSIST_LOCAL_MACHINE;
inline constexpr qv::win::DWORD ERROR_NOT_FOUND = qv::win::ERROR_NOT_FOUND;

inline constexpr const char* DEFAULT_NAMESPACE = "QV_Orvanta_BYOK";
inline constexpr const char* CREDENTIAL_COMMENT = "QV Parlivo API Key";

// A failed write, read or delete in the Credential Manager (a missing credential is no error).
class CredentialStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Safe to use from several threads at once: nothing changes after construction.
class WindowsCredentialStore {
 public:
  // Empty: the default namespace; surrounding white space is trimmed, letter case kept.
  explicit WindowsCredentialStore(const std::string& ns = DEFAULT_NAMESPACE);

  const std::string& namespace_() const { return ns_; }

  // namespace + ":" + normalised provider; std::invalid_argument for a provider other than
  // "openai" and "groq", naming it as passed.
  std::string _target_name(const std::string& provider) const;
  // The platform guard: the stand-in is there on every system we build for, so it passes.
  void _require_windows() const {}

  void save_api_key(const std::string& provider, const std::string& api_key) const;
  // The stored key, untrimmed, or nothing when none is stored or it holds no bytes. A stored
  // blob that is not UTF-8 throws std::invalid_argument.
  std::optional<std::string> load_api_key(const std::string& provider) const;
  // True when a credential was deleted, false when none existed.
  bool delete_api_key(const std::string& provider) const;
  bool has_api_key(const std::string& provider) const;

 private:
  std::string ns_;
};

// Trimmed and lower-cased, as every provider argument is compared.
std::string normalize_provider(const std::string& provider);

}  // namespace qv::own_keys
