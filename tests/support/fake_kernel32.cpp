/*
 * Answers the kernel calls from values the test sets and logs each one as text with its arguments.
 * Logging comes before any configured exception or failure, so failed calls appear too. The lock
 * covers just the log; the `images` table is read without it.
 */
#include "support/fake_kernel32.h"

#include <stdexcept>

namespace qv::test {

using namespace qv::win;

namespace {
// Process handles of the fake encode the pid, offset so that none is 0 or 1.
constexpr uintptr_t kProcessBase = 0x100000;
}  // namespace

std::vector<std::string> FakeKernel32::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeKernel32::record(const std::string& call) {
  std::lock_guard lock(mu_);
  calls_.push_back(call);
}

HANDLE FakeKernel32::CreateMutexW(const void* security, BOOL initial_owner, LPCWSTR name) {
  record("CreateMutexW(" + std::string(security ? "sa" : "null") + "," + std::to_string(initial_owner) + "," +
         from_wide(name) + ")");
  if (throw_on_create) throw std::runtime_error("fake kernel32 failure");
  // Set after logging and just before returning, so the caller can see a valid handle together
  // with an error, as Windows reports an existing mutex.
  SetLastError(mutex_error);
  return mutex_handle;
}

BOOL FakeKernel32::CloseHandle(HANDLE handle) {
  record("CloseHandle(" + std::to_string(reinterpret_cast<uintptr_t>(handle)) + ")");
  if (throw_on_close) throw std::runtime_error("fake kernel32 failure");
  return TRUE_;
}

HANDLE FakeKernel32::OpenProcess(DWORD access, BOOL inherit, DWORD pid) {
  record("OpenProcess(" + std::to_string(access) + "," + std::to_string(inherit) + "," + std::to_string(pid) + ")");
  // A pid without an entry cannot be opened. Pid 42 gives handle 0x10002A, which the image query
  // turns back into 42.
  if (!images.count(pid)) return nullptr;
  return reinterpret_cast<HANDLE>(kProcessBase + pid);
}

BOOL FakeKernel32::QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR buffer, DWORD* size) {
  const auto pid = static_cast<DWORD>(reinterpret_cast<uintptr_t>(process) - kProcessBase);
  record("QueryFullProcessImageNameW(" + std::to_string(pid) + "," + std::to_string(flags) + "," +
         std::to_string(*size) + ")");
  if (throw_on_query) throw std::runtime_error("fake kernel32 failure");
  auto it = images.find(pid);
  // An empty path stands for a process that opens but whose image name cannot be read.
  if (it == images.end() || it->second.empty()) return FALSE_;
  const std::u16string wide = to_wide(it->second);
  // On entry `*size` is the capacity including the terminator, on success the length without it:
  // "abc" needs 4 and reports 3.
  if (wide.size() + 1 > *size) return FALSE_;
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = 0;
  *size = static_cast<DWORD>(wide.size());
  return TRUE_;
}

}  // namespace qv::test
