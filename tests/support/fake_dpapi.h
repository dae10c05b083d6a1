#pragma once
// DPAPI fakes: an in-memory master-key store (each instance is another user), the real
// AES-GCM facility over it installed for a scope, a facility that fails with a chosen code,
// and a runner for tests that need a child process with its own environment.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "platform/dpapi.h"

extern char** environ;

namespace qv::test {

class FakeMasterKeyStore : public qv::win::MasterKeyStore {
 public:
  std::string current_key() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!key_) {
      key_ = qv::random_bytes(32);
      ++keys_made_;
    }
    return *key_;
  }
  std::optional<std::string> find_key(std::string_view key_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (key_ && qv::win::master_key_id(*key_) == key_id) return key_;
    return std::nullopt;
  }
  int keys_made() const { return keys_made_.load(); }

 private:
  std::mutex mutex_;
  std::optional<std::string> key_;
  std::atomic<int> keys_made_{0};
};

// The real facility over a fake store, in force while this object lives.
class ScopedFakeDpapi {
 public:
  ScopedFakeDpapi()
      : store_(std::make_shared<FakeMasterKeyStore>()), facility_(qv::win::make_openssl_dpapi(store_)),
        override_(*facility_) {}
  FakeMasterKeyStore& store() { return *store_; }

 private:
  std::shared_ptr<FakeMasterKeyStore> store_;
  std::unique_ptr<qv::win::DpapiFacility> facility_;
  qv::win::ScopedDpapiOverride override_;
};

// Fails every call with `code` and counts the calls.
class FailingDpapi : public qv::win::DpapiFacility {
 public:
  explicit FailingDpapi(qv::win::DWORD code) : code_(code) {}
  qv::win::BOOL protect(qv::win::DATA_BLOB*, qv::win::LPCWSTR, qv::win::DATA_BLOB*, qv::win::DWORD,
                        qv::win::DATA_BLOB*) override {
    return fail();
  }
  qv::win::BOOL unprotect(qv::win::DATA_BLOB*, qv::win::LPWSTR*, qv::win::DATA_BLOB*, qv::win::DWORD,
                          qv::win::DATA_BLOB*) override {
    return fail();
  }
  int calls() const { return calls_.load(); }

 private:
  qv::win::BOOL fail() {
    ++calls_;
    qv::win::SetLastError(code_);
    return qv::win::FALSE_;
  }
  qv::win::DWORD code_;
  std::atomic<int> calls_{0};
};

// Runs this test program again with only `filter` (disabled tests included) and the
// environment changed by `env` (an empty value unsets). Answers the exit status, -1 when it
// could not run.
inline int run_self_test(const std::string& filter, const std::map<std::string, std::string>& env) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (!env.count(kv.substr(0, kv.find('=')))) vars.push_back(kv);
  }
  for (const auto& [k, v] : env) {
    if (!v.empty()) vars.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe", f = "--gtest_filter=" + filter, d = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), f.data(), d.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace qv::test
