/*
 * Starts a program with posix_spawnp and hands its pid to a daemon thread that waits for it.
 * Thread and caller share one ChildEnd: the thread stores the status under the mutex and signals,
 * while the caller sleeps on the condition variable for at most the time it was given. With no
 * wait asked for, the caller returns at once and the reaping goes on without it.
 */
#include "platform/detached_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "common/daemon.h"

extern char** environ;

namespace qv::win::detail {
namespace {

// Owned through shared_ptr by both sides, so it outlives a caller that stops waiting before the
// child ends.
struct ChildEnd {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<int> status;  // under mu
};

// Maps as a shell does: exit(3) gives 3, death by SIGKILL (9) gives 137.
int exit_code(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 255;
}

}  // namespace

std::optional<int> spawn_detached(const std::vector<std::string>& argv, double wait_seconds) {
  if (argv.empty()) throw std::invalid_argument("spawn_detached: no program named");
  std::vector<std::string> args = argv;
  std::vector<char*> ptrs;
  ptrs.reserve(args.size() + 1);
  for (std::string& a : args) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // No lock file, socket or pipe of ours reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, ptrs[0], &actions, nullptr, ptrs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), argv[0]);

  auto end = std::make_shared<ChildEnd>();
  qv::spawn_daemon("qv-child-reaper", [pid, end] {
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(end->mu);
    end->status = got == pid ? exit_code(status) : 255;
    end->cv.notify_all();
  });
  if (wait_seconds <= 0) return std::nullopt;
  std::unique_lock<std::mutex> lock(end->mu);
  // The predicate also covers a child that ended before this wait began.
  end->cv.wait_for(lock, std::chrono::duration<double>(wait_seconds), [&] { return end->status.has_value(); });
  return end->status;
}

}  // namespace qv::win::detail
