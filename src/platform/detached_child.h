#pragma once
// Starting a helper program the client does not keep (the browser, a settings tool): an
// argument vector searched on PATH (never a shell), its standard streams on /dev/null (its
// chatter is not ours to print), nothing else of ours inherited, and the child reaped on a
// daemon thread so no zombie stays behind.
#include <optional>
#include <string>
#include <vector>

namespace qv::win::detail {

// Throws std::system_error (the spawn's errno, ENOENT when the program is not on PATH) when the
// child cannot be started. `argv` must name the program first. Waits up to `wait_seconds` for
// the child to end and answers its exit status (128 + the signal that ended it), or nullopt
// when it still runs by then.
std::optional<int> spawn_detached(const std::vector<std::string>& argv, double wait_seconds = 0);

}  // namespace qv::win::detail
