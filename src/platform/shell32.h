#pragma once
// shell32 stand-in for the elevation check: "administrator" is the effective root user here.
#include <atomic>

#include "platform/stand_in.h"
#include "platform/win_base.h"

namespace qv::win {

class Shell32 {
 public:
  virtual ~Shell32() = default;
  virtual BOOL IsUserAnAdmin() = 0;
};

template <>
std::atomic<Shell32*>& override_slot<Shell32>();
template <>
Shell32& default_impl<Shell32>();
using ScopedShell32Override = ScopedOverride<Shell32>;

BOOL IsUserAnAdmin();

}  // namespace qv::win
