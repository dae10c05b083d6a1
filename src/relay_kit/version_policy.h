#pragma once
// The client's own version and the verdict on it against the server's minimum and latest.
#include <string>

namespace qv::relay_kit {

// The build's version (the CMake project version), at least "1.0.0".
extern const std::string CLIENT_APP_VERSION;

struct VersionPolicy {
  bool must_upgrade = false;    // own < minimum
  bool outdated = false;        // own < latest (or must_upgrade)
  std::string warning_message;  // Turkish notice, "" when neither
};

// Versions compare numerically part by part ("1.10.0" > "1.9.9", "1.0" == "1.0.0"); an optional
// leading "v" and a "-..."/"+..." suffix are ignored. A version that does not parse sets no flag.
VersionPolicy evaluate_version_policy(const std::string& own, const std::string& minimum, const std::string& latest);

}  // namespace qv::relay_kit
