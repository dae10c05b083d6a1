/*
 * Spawns a program with the caller's environment and inherited streams. run_program() builds on
 * spawn_program() and reaps the child; a caller of spawn_program() alone has to reap the pid
 * itself.
 */
#include "support/child_process.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace qv::test {

pid_t spawn_program(std::vector<std::string> args) {
  if (args.empty()) return -1;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

bool run_program(std::vector<std::string> args) {
  const pid_t pid = spawn_program(std::move(args));
  if (pid <= 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal fails WIFEXITED and answers false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qv::test
