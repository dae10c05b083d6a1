#include "platform/shell32.h"

#include <unistd.h>

namespace qv::win {
namespace {

class LinuxShell32 final : public Shell32 {
 public:
  BOOL IsUserAnAdmin() override { return ::geteuid() == 0 ? TRUE_ : FALSE_; }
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

}  // namespace qv::win
