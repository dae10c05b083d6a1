#pragma once
// Starting a helper program the client does not wait for (the browser, a settings tool): an
// argument vector searched on PATH (never a shell), only the standard streams inherited, and
// the child reaped on a daemon thread so no zombie stays behind.
#include <string>
#include <vector>

namespace qv::win::detail {

// Throws std::system_error (the spawn's errno, ENOENT when the program is not on PATH) when the
// child cannot be started. `argv` must name the program first.
void spawn_detached(const std::vector<std::string>& argv);

}  // namespace qv::win::detail
