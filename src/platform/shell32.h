#pragma once
// shell32 stand-in: the elevation check ("administrator" is the effective root user here) and
// the shell's open operation for the few settings pages the client asks for.
#include <atomic>
#include <cstdint>

#include "platform/stand_in.h"
#include "platform/win_base.h"

namespace qv::win {

// ShellExecuteW's result: above 32 on success, else one of the SE_ERR_* codes.
using HINSTANCE = intptr_t;
using INT = int;

inline constexpr INT SW_SHOWNORMAL = 1;
inline constexpr HINSTANCE SE_ERR_NOASSOC = 31;
// What a successful open answers (any value above 32 means success).
inline constexpr HINSTANCE SHELL_EXECUTE_OK = 42;

class Shell32 {
 public:
  virtual ~Shell32() = default;
  virtual BOOL IsUserAnAdmin() = 0;
  virtual HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                                  LPCWSTR directory, INT show_cmd) = 0;
};

template <>
std::atomic<Shell32*>& override_slot<Shell32>();
template <>
Shell32& default_impl<Shell32>();
using ScopedShell32Override = ScopedOverride<Shell32>;

BOOL IsUserAnAdmin();
// Only "open" (or a null operation) of "ms-settings:regionlanguage" is known: it starts
// `gnome-control-center region` when that is on PATH. Everything else answers SE_ERR_NOASSOC.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT show_cmd);

}  // namespace qv::win
