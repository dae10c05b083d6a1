/*
 * Starts the client with an edited copy of this process's environment, then watches it and its
 * helpers. spawn_client_program() gives the pid that wait_exit() reaps, while web_children() and
 * gone_or_zombie() read process state from /proc. Helper pids have to be collected while the
 * client lives, because an orphan gets another parent.
 */
#include "support/client_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qv::test {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string client_program_path() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qv_parlivo").string();
}

pid_t spawn_client_program(const std::string& display, const std::string& err_file,
                           const std::vector<std::string>& changes) {
  auto changed = [&](const std::string& entry) {
    for (const auto& c : changes) {
      // A bare "NAME" has no '=', so substr keeps it whole. Matching on name plus "=" keeps "LANG"
      // from also removing "LANGUAGE=en".
      const std::string name = c.substr(0, c.find('='));
      if (entry.rfind(name + "=", 0) == 0) return true;
    }
    return entry.rfind("DISPLAY=", 0) == 0;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!changed(*e)) env.emplace_back(*e);
  }
  for (const auto& c : changes) {
    if (c.find('=') != std::string::npos) env.push_back(c);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  // The pointers are taken once env is complete, since a later push_back could move the strings.
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string path = client_program_path();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int wait_exit(pid_t pid, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // Reaps without blocking, so the time limit is checked about every 50 ms.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

std::vector<pid_t> web_children(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    // The name in parentheses may itself hold spaces or ')', so parsing starts after the last one:
    // "42 (WebKitX) S 7 ..." yields state S and parent 7.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("WebKit") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) out.push_back(std::stoi(name));
  }
  return out;
}

bool gone_or_zombie(pid_t pid) {
  // A vanished process has no stat file, and read_text() answers "" for it, which counts as gone.
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return stat.empty() || close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

ChildGuard::~ChildGuard() {
  // Signal 0 only probes: a pid that wait_exit() has already reaped normally no longer exists, and
  // nothing is killed.
  if (pid > 0 && kill(pid, 0) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace qv::test
