#pragma once
// user32 stand-ins for window lookup, restore and focus, the foreground window and the process
// of a window. A window handle is the X id of a top-level client window; every call is neutral
// (0, FALSE, empty) when no X server answers or the window is gone, and sets the last error.
// With an EWMH window manager running, restore and focus go through _NET_ACTIVE_WINDOW and the
// foreground window is the manager's _NET_ACTIVE_WINDOW; without one, the layer maps, raises
// and focuses the window itself and reads the input focus.
//
// Overlay styles (GetParent ... SetWindowPos): the extended style of a window lives in a
// CARDINAL property _QV_WIN32_EXSTYLE on it, and a write realises each bit on X: TRANSPARENT as
// an empty XShape input region, TOPMOST as _NET_WM_STATE_ABOVE, TOOLWINDOW as skip taskbar and
// pager. The layered alpha is _NET_WM_WINDOW_OPACITY. A window made by another connection (Tk's)
// must have been synced by its owner before these calls see it.
#include <atomic>
#include <cstdint>

#include "platform/stand_in.h"
#include "platform/win_base.h"

namespace qv::win {

inline constexpr int SW_RESTORE = 9;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

// ---- overlay styles ----
using LONG = int32_t;
using UINT = uint32_t;
using COLORREF = DWORD;

inline constexpr int GWL_EXSTYLE = -20;
inline constexpr LONG WS_EX_TOPMOST = 8;
inline constexpr LONG WS_EX_TRANSPARENT = 32;
inline constexpr LONG WS_EX_TOOLWINDOW = 128;
inline constexpr LONG WS_EX_LAYERED = 524288;
inline constexpr LONG WS_EX_NOACTIVATE = 134217728;
inline constexpr DWORD LWA_ALPHA = 2;
inline constexpr UINT SWP_NOSIZE = 1;
inline constexpr UINT SWP_NOMOVE = 2;
inline constexpr UINT SWP_NOACTIVATE = 16;
inline constexpr UINT SWP_FRAMECHANGED = 32;
inline constexpr UINT SWP_SHOWWINDOW = 64;
inline constexpr HWND HWND_TOPMOST = static_cast<HWND>(-1);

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

  // ---- overlay styles ----
  // The parent window (Tk's wrapper of its inner window); 0 for a child of the root.
  virtual HWND GetParent(HWND window) = 0;
  // Only GWL_EXSTYLE. TOPMOST reads as set only while no mapped window stacked above this one
  // lacks it (a window raised over it takes it out of the topmost band).
  virtual LONG GetWindowLongW(HWND window, int index) = 0;
  // Only GWL_EXSTYLE; answers the previous value.
  virtual LONG SetWindowLongW(HWND window, int index, LONG value) = 0;
  // Only LWA_ALPHA; the colour key is ignored.
  virtual BOOL SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags) = 0;
  // HWND_TOPMOST raises; SWP_SHOWWINDOW maps; moves and sizes unless SWP_NOMOVE / SWP_NOSIZE;
  // SWP_FRAMECHANGED has nothing to recompute here.
  virtual BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags) = 0;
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
HWND GetParent(HWND window);
LONG GetWindowLongW(HWND window, int index);
LONG SetWindowLongW(HWND window, int index, LONG value);
BOOL SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags);
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags);

}  // namespace qv::win
