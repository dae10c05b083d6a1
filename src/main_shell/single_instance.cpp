/*
 * Creates the named mutex and turns the outcome into a guard value, closes its handle on release,
 * and finds the running copy's window by title. An exception becomes the unguarded value or false,
 * so a start goes on without the guard.
 */
#include "main_shell/single_instance.h"

#include "common/tolerated.h"
#include "platform/kernel32.h"
#include "platform/user32.h"

namespace qv::main_shell {

namespace win = qv::win;

SingleInstanceGuard _acquire_single_instance_mutex(const std::string& mutex_name) {
  try {
    const std::u16string name = win::to_wide(mutex_name);
    win::HANDLE handle = win::CreateMutexW(nullptr, win::FALSE_, name.c_str());
    // Read straight after the create: an existing mutex also gives a valid handle, so only this
    // code tells the two cases apart.
    const win::DWORD code = win::GetLastError();
    if (!handle) {
      // Only another copy's mutex stops this one; a mutex that could not be made is no guard.
      if (code == win::ERROR_ALREADY_EXISTS) return std::nullopt;
      return UNGUARDED_PLACEHOLDER;
    }
    if (code == win::ERROR_ALREADY_EXISTS) {
      // Kept open, this handle would keep the name alive after the other copy has gone.
      win::CloseHandle(handle);
      return std::nullopt;
    }
    return reinterpret_cast<std::uintptr_t>(handle);
  } catch (...) {
    return UNGUARDED_PLACEHOLDER;
  }
}

void _release_single_instance_mutex(SingleInstanceGuard handle) {
  if (!handle || *handle == 0 || *handle == UNGUARDED_PLACEHOLDER) return;
  ignoring_failure("the release never fails; the handle goes with the process anyway",
                   [&] { win::CloseHandle(reinterpret_cast<win::HANDLE>(*handle)); });
}

bool _focus_existing_window(const std::string& window_title) {
  try {
    const std::u16string title = win::to_wide(window_title);
    const win::HWND window = win::FindWindowW(nullptr, title.c_str());
    if (!window) return false;
    win::ShowWindow(window, win::SW_RESTORE);
    win::SetForegroundWindow(window);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace qv::main_shell
