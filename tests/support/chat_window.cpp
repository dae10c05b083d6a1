/*
 * Runs a Tk child over two pipes: the constructor connects them to its standard input and output,
 * append() writes and flushes one line, and wait_ready() reads until a line that is exactly
 * "ready". When a pipe cannot be made the members keep their defaults, so append() does nothing
 * and wait_ready() answers false.
 */
#include "support/chat_window.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv::test {

ChatWindow::ChatWindow(const std::string& geometry, const std::vector<std::string>& lines) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<std::string> args = {"wish", QV_TEST_SUPPORT_DIR "/chat_window.tcl", geometry};
  args.insert(args.end(), lines.begin(), lines.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid_, "wish", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends. While it held out[1], from_ would never reach its end after
  // wish died, and wait_ready() would block.
  close(in[0]);
  close(out[1]);
  to_ = fdopen(in[1], "w");
  from_ = fdopen(out[0], "r");
}

ChatWindow::~ChatWindow() {
  if (to_) fclose(to_);  // wish exits at the end of its input
  if (pid_ > 0) {
    int status = 0;
    pid_t done = 0;
    // Up to 50 polls, 20 ms apart, give wish about one second to leave before SIGKILL.
    for (int i = 0; i < 50 && (done = waitpid(pid_, &status, WNOHANG)) == 0; ++i) usleep(20000);
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (from_) fclose(from_);
}

bool ChatWindow::wait_ready() {
  char buf[256];
  while (from_ && fgets(buf, sizeof buf, from_)) {
    if (std::string(buf) == "ready\n") return true;
  }
  return false;
}

void ChatWindow::append(const std::string& line) {
  if (!to_) return;
  fprintf(to_, "%s\n", line.c_str());
  fflush(to_);
}

}  // namespace qv::test
