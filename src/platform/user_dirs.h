#pragma once
// The user's home folder: $HOME when set and non-empty, else the password database's entry.
#include <optional>
#include <string>

namespace qv::win {

std::optional<std::string> home_directory();

}  // namespace qv::win
