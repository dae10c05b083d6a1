#pragma once
// An in-memory Credential Manager for tests: keeps whole records by (target name, type), refuses
// what the real facility refuses, fails any call with a chosen code, can hold records with a null,
// empty or non-UTF-8 blob, and counts calls, CredFree and the blocks still handed out.
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credman.h"

namespace qv::test {

class FakeCredentialFacility : public qv::win::CredentialFacility {
 public:
  // 0: the call works; otherwise it fails with this last error.
  std::atomic<qv::win::DWORD> fail_write{0}, fail_read{0}, fail_delete{0};

  qv::win::BOOL write(qv::win::CREDENTIALW* credential, qv::win::DWORD flags) override;
  qv::win::BOOL read(qv::win::LPCWSTR target_name, qv::win::DWORD type, qv::win::DWORD flags,
                     qv::win::CREDENTIALW** credential) override;
  qv::win::BOOL remove(qv::win::LPCWSTR target_name, qv::win::DWORD type, qv::win::DWORD flags) override;
  void free(void* buffer) override;

  // Puts a record in place as another tool would; a null blob is a null pointer with `blob_size`.
  void plant(const std::string& target, std::optional<std::string> blob, qv::win::DWORD blob_size = 0,
             qv::win::DWORD type = qv::win::CRED_TYPE_GENERIC);
  std::optional<qv::win::CredentialValues> record(const std::string& target,
                                                  qv::win::DWORD type = qv::win::CRED_TYPE_GENERIC) const;
  size_t size() const;

  int writes() const { return writes_.load(); }
  int reads() const { return reads_.load(); }
  int deletes() const { return deletes_.load(); }
  int frees() const { return frees_.load(); }
  int calls() const { return writes() + reads() + deletes(); }
  // Blocks handed out by read and not yet freed.
  int live_blocks() const { return live_.load(); }

 private:
  using Key = std::pair<std::u16string, qv::win::DWORD>;
  struct Stored {
    qv::win::CredentialValues values;
    qv::win::DWORD null_blob_size = 0;  // a null blob pointer that still claims this size
  };

  mutable std::mutex mutex_;
  std::map<Key, Stored> records_;
  std::atomic<int> writes_{0}, reads_{0}, deletes_{0}, frees_{0}, live_{0};
};

// secret-tool (libsecret-tools) as an independent reader and writer of the test keyring.
// Arguments are our own test names (hex namespaces), never outside text.
// Runs `command`, writing `input` to it when given; its standard output.
inline std::string run_tool(const std::string& command, const std::string* input = nullptr) {
  std::string out;
  if (input) {
    FILE* p = ::popen(command.c_str(), "w");
    if (!p) return out;
    std::fwrite(input->data(), 1, input->size(), p);
    ::pclose(p);
    return out;
  }
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

inline std::string secret_tool_lookup(const std::string& target) {
  return run_tool("secret-tool lookup target '" + target + "' type 1");
}

// Items with this target and type 1 in every collection.
inline int secret_tool_count(const std::string& target) {
  const std::string out = run_tool("secret-tool search --all target '" + target + "' type 1");
  int n = 0;
  for (size_t pos = 0; pos < out.size(); pos = out.find('\n', pos) + 1) {
    if (out[pos] == '[') ++n;
    if (out.find('\n', pos) == std::string::npos) break;
  }
  return n;
}

inline void secret_tool_store(const std::string& label, const std::string& target, const std::string& secret) {
  run_tool("secret-tool store --label='" + label + "' target '" + target + "' type 1", &secret);
}

inline void secret_tool_clear(const std::string& target) { run_tool("secret-tool clear target '" + target + "' type 1"); }

}  // namespace qv::test
