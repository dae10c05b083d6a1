/*
 * Answers the elevation check and the shell's open operation with Linux means. The free functions
 * forward to the current implementation, which is an override if one is set and the process-wide
 * default otherwise. The default looks the requested page up in a fixed table and starts the
 * matching desktop tool as a detached child.
 */
#include "platform/shell32.h"

#include <unistd.h>

#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/detached_child.h"

namespace qv::win {
namespace {

// Settings pages of Windows and the desktop tool that shows the same thing here.
const std::map<std::string, std::vector<std::string>>& settings_pages() {
  // Keys are matched exactly, including case. Each value is the command line, program first.
  static const std::map<std::string, std::vector<std::string>> pages = {
      {"ms-settings:regionlanguage", {"gnome-control-center", "region"}},
  };
  return pages;
}

class LinuxShell32 final : public Shell32 {
 public:
  // The effective user counts, so a setuid-root program run by an ordinary user answers TRUE_.
  BOOL IsUserAnAdmin() override { return ::geteuid() == 0 ? TRUE_ : FALSE_; }

  HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR, LPCWSTR, INT) override {
    // A null operation passes as "open"; any other verb, such as "runas", is refused before the
    // file is looked at.
    if (operation && from_wide(operation) != "open") return SE_ERR_NOASSOC;
    if (!file) return SE_ERR_NOASSOC;
    const auto page = settings_pages().find(from_wide(file));
    if (page == settings_pages().end()) return SE_ERR_NOASSOC;
    try {
      detail::spawn_detached(page->second);
    } catch (const std::system_error&) {
      return SE_ERR_NOASSOC;  // the tool is not installed (or cannot start): no handler
    }
    return SHELL_EXECUTE_OK;
  }
};

}  // namespace

template <>
std::atomic<Shell32*>& override_slot<Shell32>() {
  static std::atomic<Shell32*> slot{nullptr};
  return slot;
}

template <>
Shell32& default_impl<Shell32>() {
  return make_default<Shell32, LinuxShell32>();
}

BOOL IsUserAnAdmin() { return current_impl<Shell32>().IsUserAnAdmin(); }

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT show_cmd) {
  return current_impl<Shell32>().ShellExecuteW(hwnd, operation, file, parameters, directory, show_cmd);
}

}  // namespace qv::win
