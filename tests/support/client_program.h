#pragma once
// The shipped host program (qv_parlivo) as a child of a test: started with the test's own
// environment plus changes, waited for with a limit, and its WebKit helpers found, so a test
// can tell that closing the program left no process behind.
#include <sys/types.h>

#include <string>
#include <vector>

namespace qv::test {

// qv_parlivo beside the running test program (both live in the build's bin folder).
std::string client_program_path();

// Starts the program with DISPLAY set to `display` (unset when empty); stderr goes to `err_file`.
// `changes`: "NAME=value" sets a variable, a bare "NAME" removes it. The pid, or -1.
pid_t spawn_client_program(const std::string& display, const std::string& err_file,
                           const std::vector<std::string>& changes = {});

// Waits for the child to exit (at most `seconds`); answers its exit code (128 when a signal
// ended it), or -1 after killing it when it did not exit in time.
int wait_exit(pid_t pid, double seconds);

// The WebKit helper processes whose parent is `pid`.
std::vector<pid_t> web_children(pid_t pid);
// True when the process is gone or a zombie.
bool gone_or_zombie(pid_t pid);

// Kills a started copy that a failed check left running, so later tests find the guard free.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard();
};

}  // namespace qv::test
