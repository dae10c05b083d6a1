#pragma once
// kernel32 stand-ins: the named mutex of the single-instance guard, handles, and the image name
// of another process. Handles are our own objects: never 0 or 1, closed with CloseHandle.
// A named mutex "Local\N" is an flock on N.lock in $XDG_RUNTIME_DIR (else a private 0700
// folder "qv-<uid>" in the temp folder). Only "already locked" reads as the mutex existing
// (a handle and ERROR_ALREADY_EXISTS); any other failure throws std::system_error.
#include <atomic>

#include "platform/stand_in.h"
#include "platform/win_base.h"

namespace qv::win {

inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;

class Kernel32 {
 public:
  virtual ~Kernel32() = default;
  // `security` is ignored (always null in this system); `initial_owner` must be false.
  virtual HANDLE CreateMutexW(const void* security, BOOL initial_owner, LPCWSTR name) = 0;
  virtual BOOL CloseHandle(HANDLE handle) = 0;
  virtual HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid) = 0;
  // `size` in: the buffer's length in WCHARs; out: the characters written, without the NUL.
  virtual BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR buffer, DWORD* size) = 0;
};

template <>
std::atomic<Kernel32*>& override_slot<Kernel32>();
template <>
Kernel32& default_impl<Kernel32>();
using ScopedKernel32Override = ScopedOverride<Kernel32>;

HANDLE CreateMutexW(const void* security, BOOL initial_owner, LPCWSTR name);
BOOL CloseHandle(HANDLE handle);
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid);
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR buffer, DWORD* size);

// Handles of the default implementation still open (mutexes and processes), for tests.
int live_kernel_handles();

}  // namespace qv::win
