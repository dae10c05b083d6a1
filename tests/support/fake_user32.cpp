/*
 * Every faked call is logged through record() before it is answered from the public maps, so a
 * call made to throw is still in the log but has changed no window. mu_ guards only that log: the
 * maps and flags are read without it, so a test must not change them while another thread is
 * calling. Queries about an unknown handle answer 0 or FALSE_.
 */
#include "support/fake_user32.h"

#include <stdexcept>

namespace qv::test {

using namespace qv::win;

std::vector<std::string> FakeUser32::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeUser32::clear_calls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

void FakeUser32::record(const std::string& call) {
  {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
  }
  // The "(" makes the match cover the whole name: "IsWindow" hits "IsWindow(5)", while
  // "GetWindowText" does not hit "GetWindowTextW(5,64)". An empty throw_on matches nothing, since
  // no logged call begins with "(".
  if (throw_on_any_call || call.rfind(throw_on + "(", 0) == 0) throw std::runtime_error("fake user32 failure");
}

HWND FakeUser32::FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  const std::string title = from_wide(window_name);
  record("FindWindowW(" + std::string(class_name ? "class" : "null") + "," + title + ")");
  // The class name plays no part in the match. When titles are equal, the first in the map's
  // handle order wins.
  for (const auto& [h, w] : windows) {
    if (w.title == title) return h;
  }
  return 0;
}

BOOL FakeUser32::IsWindow(HWND window) {
  record("IsWindow(" + std::to_string(window) + ")");
  return windows.count(window) ? TRUE_ : FALSE_;
}

BOOL FakeUser32::IsIconic(HWND window) {
  record("IsIconic(" + std::to_string(window) + ")");
  auto it = windows.find(window);
  return it != windows.end() && it->second.iconic ? TRUE_ : FALSE_;
}

BOOL FakeUser32::ShowWindow(HWND window, int command) {
  record("ShowWindow(" + std::to_string(window) + "," + std::to_string(command) + ")");
  auto it = windows.find(window);
  if (it == windows.end()) return FALSE_;
  // As in Win32, the result tells the state before the call, not success: restoring an iconic
  // window returns FALSE_. Commands other than SW_RESTORE are only logged.
  const bool was_visible = !it->second.iconic;
  if (command == SW_RESTORE) it->second.iconic = false;
  return was_visible ? TRUE_ : FALSE_;
}

BOOL FakeUser32::SetForegroundWindow(HWND window) {
  record("SetForegroundWindow(" + std::to_string(window) + ")");
  if (!windows.count(window)) return FALSE_;
  foreground = window;
  return TRUE_;
}

HWND FakeUser32::GetForegroundWindow() {
  record("GetForegroundWindow()");
  return foreground;
}

int FakeUser32::GetWindowTextW(HWND window, LPWSTR buffer, int max_count) {
  record("GetWindowTextW(" + std::to_string(window) + "," + std::to_string(max_count) + ")");
  if (!buffer || max_count <= 0) return 0;
  // Terminated before the lookup, so an unknown window leaves an empty string in the buffer.
  buffer[0] = 0;
  auto it = windows.find(window);
  if (it == windows.end()) return 0;
  const std::u16string wide = to_wide(it->second.title);
  // max_count includes the terminator: "Game" with 3 writes "Ga" plus the zero and returns 2.
  const size_t n = std::min(wide.size(), static_cast<size_t>(max_count - 1));
  wide.copy(buffer, n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

DWORD FakeUser32::GetWindowThreadProcessId(HWND window, DWORD* process_id) {
  record("GetWindowThreadProcessId(" + std::to_string(window) + ")");
  auto it = windows.find(window);
  // The same number serves as process id and as the returned thread id.
  const DWORD pid = it == windows.end() ? 0 : it->second.pid;
  if (process_id) *process_id = pid;
  return pid;
}

// ---- overlay styles ----

HWND FakeUser32::GetParent(HWND window) {
  record("GetParent(" + std::to_string(window) + ")");
  auto it = parents.find(window);
  return it == parents.end() ? 0 : it->second;
}

LONG FakeUser32::GetWindowLongW(HWND window, int index) {
  record("GetWindowLongW(" + std::to_string(window) + "," + std::to_string(index) + ")");
  auto it = exstyles.find(window);
  return index == GWL_EXSTYLE && it != exstyles.end() ? it->second : 0;
}

LONG FakeUser32::SetWindowLongW(HWND window, int index, LONG value) {
  record("SetWindowLongW(" + std::to_string(window) + "," + std::to_string(index) + "," + std::to_string(value) + ")");
  if (index != GWL_EXSTYLE) return 0;
  // The lookup creates a missing entry as 0, so the first write returns 0, just as GetWindowLongW
  // reads an unset style.
  const LONG previous = exstyles[window];
  exstyles[window] = value;
  return previous;
}

BOOL FakeUser32::SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags) {
  // Nothing is stored; the arguments can be seen only through calls().
  record("SetLayeredWindowAttributes(" + std::to_string(window) + "," + std::to_string(key) + "," +
         std::to_string(alpha) + "," + std::to_string(flags) + ")");
  return TRUE_;
}

BOOL FakeUser32::SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  record("SetWindowPos(" + std::to_string(window) + "," + std::to_string(static_cast<intptr_t>(insert_after)) + "," +
         std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(cx) + "," + std::to_string(cy) + "," +
         std::to_string(flags) + ")");
  return TRUE_;
}

}  // namespace qv::test
