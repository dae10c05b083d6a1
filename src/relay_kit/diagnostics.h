#pragma once
// The diagnostics bundle the user can attach to a support request: version, system, settings and
// recent log lines, with secrets left out (secret-named settings dropped, every text redacted).
#include <string>
#include <vector>

#include "common/py_value.h"

namespace qv::relay_kit {

// Writes "qv_diagnostics_<UTC time>.json" (0600, atomically) into `folder`, creating it, and
// answers the file's full path. Throws std::system_error when the folder or file cannot be written.
std::string build_sanitized_diagnostic_bundle(const std::string& folder, const std::string& app_version,
                                              const json& settings, const std::vector<std::string>& recent_events = {});

// Whether a settings or JSON member name names a secret ("api_key", "refreshToken", "password").
bool is_secret_member_name(const std::string& name);

}  // namespace qv::relay_kit
