#pragma once
// The remembered sign-in: the refresh token and e-mail of an account that chose "remember me",
// DPAPI-protected in "remembered_session.bin" of the data directory (written atomically, 0600).
// The token never lies on disk in the clear.
#include <string>

#include "common/py_value.h"

namespace qv::relay_kit {

inline constexpr const char* kRememberedSessionFile = "remembered_session.bin";

// {"refresh_token", "email"}, or an empty object when nothing usable is stored (no file, a
// damaged or foreign file, a key that is gone). An empty `storage_dir` means the data directory.
json load_remembered_session(const std::string& storage_dir);
// Creates the directory when needed. An empty refresh token clears instead. Throws
// std::system_error or std::runtime_error when the file cannot be protected or written.
void save_remembered_session(const std::string& refresh_token, const std::string& email, const std::string& storage_dir);
// Removes the file; nothing stored is not an error.
void clear_remembered_session(const std::string& storage_dir);

}  // namespace qv::relay_kit
