#pragma once
// A scripted user32 for tests: a table of windows, a foreground window, a record of every call,
// and failures on demand (a throw, as when the window layer cannot be reached).
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/user32.h"

namespace qv::test {

struct FakeWindow {
  std::string title;
  bool iconic = false;
  qv::win::DWORD pid = 0;
};

class FakeUser32 : public qv::win::User32 {
 public:
  std::map<qv::win::HWND, FakeWindow> windows;
  qv::win::HWND foreground = 0;
  bool throw_on_any_call = false;
  std::string throw_on;  // the name of one call that throws

  // Overlay styles: GetParent's answers (0 when a window has none) and each window's extended
  // style as GetWindowLongW reads it (0 when unset); SetWindowLongW writes it.
  std::map<qv::win::HWND, qv::win::HWND> parents;
  std::map<qv::win::HWND, qv::win::LONG> exstyles;

  std::vector<std::string> calls() const;
  void clear_calls();

  qv::win::HWND FindWindowW(qv::win::LPCWSTR class_name, qv::win::LPCWSTR window_name) override;
  qv::win::BOOL IsWindow(qv::win::HWND window) override;
  qv::win::BOOL IsIconic(qv::win::HWND window) override;
  qv::win::BOOL ShowWindow(qv::win::HWND window, int command) override;
  qv::win::BOOL SetForegroundWindow(qv::win::HWND window) override;
  qv::win::HWND GetForegroundWindow() override;
  int GetWindowTextW(qv::win::HWND window, qv::win::LPWSTR buffer, int max_count) override;
  qv::win::DWORD GetWindowThreadProcessId(qv::win::HWND window, qv::win::DWORD* process_id) override;
  qv::win::HWND GetParent(qv::win::HWND window) override;
  qv::win::LONG GetWindowLongW(qv::win::HWND window, int index) override;
  qv::win::LONG SetWindowLongW(qv::win::HWND window, int index, qv::win::LONG value) override;
  qv::win::BOOL SetLayeredWindowAttributes(qv::win::HWND window, qv::win::COLORREF key, qv::win::BYTE alpha,
                                           qv::win::DWORD flags) override;
  qv::win::BOOL SetWindowPos(qv::win::HWND window, qv::win::HWND insert_after, int x, int y, int cx, int cy,
                             qv::win::UINT flags) override;

 private:
  void record(const std::string& call);
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace qv::test
