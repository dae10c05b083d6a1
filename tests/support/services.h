#pragma once
// Test services (X displays, PulseAudio, the keyring, the web view's needs). A test that needs
// one calls QV_REQUIRE_SERVICE first: it skips when the service is absent, and fails instead
// under QV_REQUIRE_SERVICES=1 (scripts/test sets it, so CI never passes by skipping).
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::test {

// Why the named service ("x11", "x11wm", "audio", "keyring", "web") cannot be used, or nothing.
std::optional<std::string> missing_service(const std::string& name);
bool services_required();

}  // namespace qv::test

#define QV_REQUIRE_SERVICE(name)                                                      \
  do {                                                                                \
    if (auto qv_missing_ = ::qv::test::missing_service(name)) {                       \
      if (::qv::test::services_required()) {                                          \
        FAIL() << "service " << (name) << " is required but missing: " << *qv_missing_; \
      }                                                                               \
      GTEST_SKIP() << "service " << (name) << " missing: " << *qv_missing_;           \
    }                                                                                 \
  } while (0)
