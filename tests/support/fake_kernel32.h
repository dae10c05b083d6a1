#pragma once
// A scripted kernel32 for tests: the mutex answer (a handle, a null handle, an error code, a
// throw), process images by pid, failures on demand, and a record of every call and close.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel32.h"

namespace qv::test {

class FakeKernel32 : public qv::win::Kernel32 {
 public:
  // CreateMutexW answers `mutex_handle` and leaves `mutex_error` as the last error.
  qv::win::HANDLE mutex_handle = reinterpret_cast<qv::win::HANDLE>(0x1000);
  qv::win::DWORD mutex_error = qv::win::ERROR_SUCCESS;
  bool throw_on_create = false;
  // OpenProcess succeeds for these pids; the query answers the path (or fails when "").
  std::map<qv::win::DWORD, std::string> images;
  bool throw_on_query = false;
  bool throw_on_close = false;

  std::vector<std::string> calls() const;

  qv::win::HANDLE CreateMutexW(const void* security, qv::win::BOOL initial_owner, qv::win::LPCWSTR name) override;
  qv::win::BOOL CloseHandle(qv::win::HANDLE handle) override;
  qv::win::HANDLE OpenProcess(qv::win::DWORD access, qv::win::BOOL inherit, qv::win::DWORD pid) override;
  qv::win::BOOL QueryFullProcessImageNameW(qv::win::HANDLE process, qv::win::DWORD flags, qv::win::LPWSTR buffer,
                                           qv::win::DWORD* size) override;

 private:
  void record(const std::string& call);
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace qv::test
