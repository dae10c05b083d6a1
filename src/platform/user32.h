#pragma once
// user32 stand-ins for window lookup, restore and focus, the foreground window and the process
// of a window. A window handle is the X id of a top-level client window; every call is neutral
// (0, FALSE, empty) when no X server answers or the window is gone, and sets the last error.
// With an EWMH window manager running, restore and focus go through _NET_ACTIVE_WINDOW and the
// foreground window is the manager's _NET_ACTIVE_WINDOW; without one, the layer maps, raises
// and focuses the window itself and reads the input focus.
#include <atomic>

#include "platform/stand_in.h"
#include "platform/win_base.h"

namespace qv::win {

inline constexpr int SW_RESTORE = 9;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

class User32 {
 public:
  virtual ~User32() = default;
  // Exact title match (_NET_WM_NAME, else WM_NAME); unmapped and iconic windows count.
  // `class_name` must be null.
  virtual HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) = 0;
  virtual BOOL IsWindow(HWND window) = 0;
  virtual BOOL IsIconic(HWND window) = 0;
  // Only SW_RESTORE is realised; the result tells whether the window was visible before.
  virtual BOOL ShowWindow(HWND window, int command) = 0;
  virtual BOOL SetForegroundWindow(HWND window) = 0;
  virtual HWND GetForegroundWindow() = 0;
  // Copies at most max_count - 1 UTF-16 units and a NUL; answers the units copied.
  virtual int GetWindowTextW(HWND window, LPWSTR buffer, int max_count) = 0;
  // Writes the window's _NET_WM_PID (0 when it has none or is gone); answers the id of the owning
  // process's main thread (its pid on Linux), 0 when unknown.
  virtual DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id) = 0;
};

template <>
std::atomic<User32*>& override_slot<User32>();
template <>
User32& default_impl<User32>();
using ScopedUser32Override = ScopedOverride<User32>;

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name);
BOOL IsWindow(HWND window);
BOOL IsIconic(HWND window);
BOOL ShowWindow(HWND window, int command);
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
int GetWindowTextW(HWND window, LPWSTR buffer, int max_count);
DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id);

}  // namespace qv::win
