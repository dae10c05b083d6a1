#pragma once
// Starting helper programs from tests (players, recorders, espeak-ng, sox): an argument vector
// searched on PATH, never a shell.
#include <sys/types.h>

#include <string>
#include <vector>

namespace qv::test {

// The child's pid, or -1 when it could not be started.
pid_t spawn_program(std::vector<std::string> args);
// Runs the program to its end; true when it exited with status 0.
bool run_program(std::vector<std::string> args);

}  // namespace qv::test
