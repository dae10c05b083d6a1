#pragma once
// Windows base types and the per-thread last-error code, shared by every stand-in in qv::win.
// A stand-in that fails sets the calling thread's last error exactly where Windows would, so
// callers that read GetLastError() right after a call see the code they expect.
#include <cstdint>
#include <string>

namespace qv::win {

using BOOL = int;
using DWORD = uint32_t;
using BYTE = uint8_t;
using WCHAR = char16_t;
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using HANDLE = void*;
using HLOCAL = void*;
using HWND = uintptr_t;  // an X11 window id in this layer

inline constexpr BOOL TRUE_ = 1;
inline constexpr BOOL FALSE_ = 0;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD ERROR_NO_SUCH_LOGON_SESSION = 1312;
inline constexpr DWORD ERROR_BAD_USERNAME = 2202;

DWORD GetLastError();
void SetLastError(DWORD code);

// Buffers a stand-in hands out "on the local heap" (DPAPI output, credential records) are
// released with LocalFree; it answers null on success as Windows does.
HLOCAL LocalAlloc(size_t bytes);
HLOCAL LocalFree(HLOCAL mem);
// Live LocalAlloc blocks, so tests can check every one is released exactly once.
int64_t live_local_allocations();

// UTF-16 <-> UTF-8 for the wide-string arguments (invalid input becomes U+FFFD).
std::u16string to_wide(const std::string& utf8);
std::string from_wide(const WCHAR* wide);

}  // namespace qv::win
