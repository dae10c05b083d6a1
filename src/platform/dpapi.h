#pragma once
// DPAPI (CryptProtectData / CryptUnprotectData) with the Windows signatures, results and
// last-error codes. On Linux a blob is AES-256-GCM under a random per-user master key kept in
// the Secret Service (a 0600 key file when none answers); the optional entropy is the
// associated data. Output buffers come from LocalAlloc and are released with LocalFree.
//
// Blob: "QVDP" | version 1 | key id (8 bytes: head of SHA-256 of the master key) |
//       nonce (12) | ciphertext | tag (16).
// Last errors: ERROR_INVALID_PARAMETER for null pointers, ERROR_INVALID_DATA for a damaged blob
// or wrong entropy, NTE_BAD_KEY_STATE when no master key with the blob's id is reachable (or,
// for protect, when no key can be kept), ERROR_CANCELLED when the keyring holding the key stayed
// locked (its unlock prompt refused or cancelled).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/stand_in.h"
#include "platform/win_base.h"

namespace qv::win {

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};

struct CRYPTPROTECT_PROMPTSTRUCT;  // prompts are never shown here; pass null

inline constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
inline constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;  // machine scope: refused (87)
inline constexpr DWORD NTE_BAD_KEY_STATE = 0x8009000B;

BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, void* pvReserved,
                      CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);
// The description is not kept in the blob: *ppszDataDescr, when asked for, is set to null.
BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy, void* pvReserved,
                        CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);

// The facility behind the two calls: the real one by default, a test's while a
// ScopedDpapiOverride lives.
class DpapiFacility {
 public:
  virtual ~DpapiFacility() = default;
  virtual BOOL protect(DATA_BLOB* in, LPCWSTR description, DATA_BLOB* entropy, DWORD flags, DATA_BLOB* out) = 0;
  virtual BOOL unprotect(DATA_BLOB* in, LPWSTR* description, DATA_BLOB* entropy, DWORD flags, DATA_BLOB* out) = 0;
};

template <>
std::atomic<DpapiFacility*>& override_slot<DpapiFacility>();
using ScopedDpapiOverride = ScopedOverride<DpapiFacility>;

// A master-key store could not be reached or could not keep a new key.
class MasterKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The keyring holds a master key but stayed locked: the user refused or cancelled its unlock.
class KeyringLockedError : public MasterKeyError {
 public:
  using MasterKeyError::MasterKeyError;
};

// Where the per-user master keys (32 random bytes each) live.
class MasterKeyStore {
 public:
  virtual ~MasterKeyStore() = default;
  // The key that new blobs use; makes and keeps one only when the store holds none.
  virtual std::string current_key() = 0;
  // The key with this id (see master_key_id), or nothing. Never makes a key.
  virtual std::optional<std::string> find_key(std::string_view key_id) = 0;
};

// The 8-byte id of a master key: the head of its SHA-256.
std::string master_key_id(std::string_view key);

// The Secret Service calls the store makes (libsecret by default; tests script their own).
class MasterKeyKeyring {
 public:
  enum class Answer { found, none, no_service };
  virtual ~MasterKeyKeyring() = default;
  // The key with `key_id_hex`, or any master key when it is empty. A key in a locked collection
  // is unlocked first (the keyring's own prompt); throws KeyringLockedError when it stays locked.
  virtual Answer lookup(const std::string& key_id_hex, std::string& key_out) = 0;
  // Throws MasterKeyError when the keyring does not keep it (refused, a dismissed dialog).
  virtual void store(const std::string& key) = 0;
};

struct MasterKeyStoreOptions {
  bool use_secret_service = true;
  std::string key_file_dir;  // empty: $XDG_CONFIG_HOME (else ~/.config) + "/QV_Orvanta"
  std::shared_ptr<MasterKeyKeyring> keyring;  // empty: the Secret Service through libsecret
  // A keyring call still waiting after this long (a password dialog may be open) sends one
  // notice to the sink below.
  double keyring_notice_after_sec = 1.0;
};

// Where the store's notices for the user go: waiting on the keyring, a keyring that would not
// keep the key. stderr when none is set (empty restores that). Any thread.
void set_master_key_notice_sink(std::function<void(const std::string&)> sink);

// Told when a keyring wait has been announced (with the notice's text, on a watcher thread, after
// the sink) and when that wait is over (on the thread that waited), so a window can show it.
struct MasterKeyWaitHooks {
  std::function<void(const std::string& text)> began;
  std::function<void()> over;
};
void set_master_key_wait_hooks(MasterKeyWaitHooks hooks);

// The key file's folder when none is given: $XDG_CONFIG_HOME (else ~/.config) + "/QV_Orvanta".
// Throws MasterKeyError when there is no home directory.
std::string default_master_key_dir();

// The Secret Service first; the 0600 file "dpapi_master.key" when no Secret Service answers.
std::shared_ptr<MasterKeyStore> make_master_key_store(const MasterKeyStoreOptions& opts = {});

// AES-256-GCM blobs under the keys of `store` (the default facility uses make_master_key_store()).
std::unique_ptr<DpapiFacility> make_openssl_dpapi(std::shared_ptr<MasterKeyStore> store);

}  // namespace qv::win
