#pragma once
// Credential Manager (CredWriteW / CredReadW / CredDeleteW / CredFree) with the Windows records,
// arguments, BOOL results and last-error codes. On Linux each credential is one Secret Service
// item per (target name, type): attributes "target", "type" (decimal) and "user", the Comment as
// its label, the blob as a binary secret. Persist 1 lives in the session collection, 2 and 3 in
// the default one. Items are matched on attributes only, so one stored by another tool with the
// same attributes is read too.
//
// Last errors: ERROR_NOT_FOUND (1168) for a missing credential; ERROR_INVALID_FLAGS (1004) for
// call flags other than 0; ERROR_INVALID_PARAMETER (87) for a bad record or argument (a blob past
// CRED_MAX_CREDENTIAL_BLOB_SIZE, a type other than generic on write, attributes, which are not
// kept); ERROR_ACCESS_DENIED (5) for a locked collection or a dismissed unlock prompt;
// ERROR_INTERNAL_ERROR (1359) for any other Secret Service failure. With no session bus or no
// Secret Service on it, CredWriteW fails with ERROR_NO_SUCH_LOGON_SESSION (1312) and CredReadW /
// CredDeleteW with 1168: nothing can exist there.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/stand_in.h"
#include "platform/win_base.h"

namespace qv::win {

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct CREDENTIAL_ATTRIBUTEW {
  LPWSTR Keyword;
  DWORD Flags;
  DWORD ValueSize;
  BYTE* Value;
};

struct CREDENTIALW {
  DWORD Flags;
  DWORD Type;
  LPWSTR TargetName;
  LPWSTR Comment;
  FILETIME LastWritten;
  DWORD CredentialBlobSize;
  BYTE* CredentialBlob;
  DWORD Persist;
  DWORD AttributeCount;
  CREDENTIAL_ATTRIBUTEW* Attributes;
  LPWSTR TargetAlias;
  LPWSTR UserName;
};
using PCREDENTIALW = CREDENTIALW*;

inline constexpr DWORD CRED_TYPE_GENERIC = 1;
inline constexpr DWORD CRED_PERSIST_SESSION = 1;
inline constexpr DWORD CRED_PERSIST_LOCAL_MACHINE = 2;
inline constexpr DWORD CRED_PERSIST_ENTERPRISE = 3;
inline constexpr DWORD CRED_MAX_CREDENTIAL_BLOB_SIZE = 5 * 512;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_INTERNAL_ERROR = 1359;

BOOL CredWriteW(CREDENTIALW* Credential, DWORD Flags);
// On success *Credential is one block (record, texts and blob) that CredFree releases.
BOOL CredReadW(LPCWSTR TargetName, DWORD Type, DWORD Flags, CREDENTIALW** Credential);
BOOL CredDeleteW(LPCWSTR TargetName, DWORD Type, DWORD Flags);
// Wipes and frees a block from CredReadW; null is ignored.
void CredFree(void* Buffer);

// The facility behind the four calls: libsecret by default, a test's while a
// ScopedCredentialOverride lives.
class CredentialFacility {
 public:
  virtual ~CredentialFacility() = default;
  virtual BOOL write(CREDENTIALW* credential, DWORD flags) = 0;
  virtual BOOL read(LPCWSTR target_name, DWORD type, DWORD flags, CREDENTIALW** credential) = 0;
  virtual BOOL remove(LPCWSTR target_name, DWORD type, DWORD flags) = 0;
  virtual void free(void* buffer) = 0;
};

template <>
std::atomic<CredentialFacility*>& override_slot<CredentialFacility>();
template <>
CredentialFacility& default_impl<CredentialFacility>();
using ScopedCredentialOverride = ScopedOverride<CredentialFacility>;

// A credential as plain values, for facilities to keep and hand out.
struct CredentialValues {
  DWORD flags = 0;
  DWORD type = CRED_TYPE_GENERIC;
  std::u16string target_name;
  std::optional<std::u16string> comment;
  FILETIME last_written{0, 0};
  std::optional<std::string> blob;  // nothing: a null blob pointer
  DWORD persist = CRED_PERSIST_LOCAL_MACHINE;
  std::optional<std::u16string> target_alias;
  std::optional<std::u16string> user_name;
};

namespace detail {
// The last error a CredWriteW with these arguments must fail with before any store is asked,
// or ERROR_SUCCESS. Shared by every facility so the fake refuses exactly what the real one does.
DWORD check_write(const CREDENTIALW* credential, DWORD flags);
DWORD check_read(LPCWSTR target_name, DWORD flags, CREDENTIALW** credential);
DWORD check_delete(LPCWSTR target_name, DWORD flags);
CredentialValues values_of(const CREDENTIALW& credential);
// One LocalAlloc block holding the record and everything it points to; free_block wipes it
// (the blob is a secret) and frees it.
CREDENTIALW* make_block(const CredentialValues& values);
void free_block(void* buffer);
// Seconds since 1970 as a FILETIME (100 ns units since 1601).
FILETIME filetime_from_unix(int64_t seconds);
}  // namespace detail

}  // namespace qv::win
