/*
 * Runs a D-Bus session bus and a gnome-keyring daemon as child processes whose home, runtime
 * folder, socket and logs all lie under one folder. The constructor makes the folders and brings
 * up the bus; start() then replaces the keyring daemon and waits until the bus knows its name.
 * Both processes are launched by spawn() and ended by stop_pid(), which resets the stored pid to
 * -1. The destructor stops the keyring before the bus it is connected to.
 */
#include "support/private_keyring.h"

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"

extern char** environ;

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Asks with SIGTERM and polls for 50 rounds of 50 ms, about 2.5 s, before SIGKILL and a blocking
// wait. The pid ends as -1, so a repeated call does nothing.
void stop_pid(pid_t& pid) {
  // -1 means nothing is running; passed to kill() it would signal every process we may signal, and
  // 0 our own group.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Polls `probe` for up to `seconds`.
template <class F>
bool within(double seconds, F probe) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

PrivateKeyring::PrivateKeyring(const std::string& folder, const std::string& display)
    : folder_(folder), display_(display), bus_("unix:path=" + folder + "/bus") {
  for (const char* sub : {"home/.local/share", "home/.config", "run"}) fs::create_directories(fs::path(folder_) / sub);
  ::chmod((folder_ + "/run").c_str(), 0700);
  bus_pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--address=" + bus_}, "");
  if (!within(10, [&] { return fs::exists(folder_ + "/bus"); })) {
    // A throwing constructor gets no destructor call, so the bus has to be stopped here.
    stop_pid(bus_pid_);
    throw std::runtime_error("the private session bus did not start");
  }
}

PrivateKeyring::~PrivateKeyring() {
  stop_keyring();
  stop_pid(bus_pid_);
}

std::vector<std::string> PrivateKeyring::env() const {
  return {"DBUS_SESSION_BUS_ADDRESS=" + bus_, "XDG_DATA_HOME=" + folder_ + "/home/.local/share",
          "XDG_CONFIG_HOME=" + folder_ + "/home/.config", "LOCALAPPDATA"};
}

void PrivateKeyring::start(const std::string& password) {
  stop_keyring();
  std::vector<std::string> args = {"gnome-keyring-daemon", "--foreground", "--components=secrets"};
  // With this option the daemon reads the password from its standard input, which spawn() fills.
  if (!password.empty()) args.push_back("--unlock");
  keyring_pid_ = spawn(args, password);
  // A running process is not enough: the query succeeds only once the secrets name has an owner.
  // On a timeout the pid stays stored, so the destructor or the next start() still stops the
  // daemon.
  const bool up = within(10, [&] {
    return run_program({"dbus-send", "--bus=" + bus_, "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", "string:org.freedesktop.secrets"});
  });
  if (!up) throw std::runtime_error("the private keyring did not come up");
}

void PrivateKeyring::stop_keyring() { stop_pid(keyring_pid_); }

pid_t PrivateKeyring::spawn(const std::vector<std::string>& args, const std::string& stdin_text) {
  // Everything the child needs is built before the fork: only exec-safe calls after it.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // These are set anew below; an inherited entry left in front would win, as getenv() takes the
    // first match.
    if (name == "HOME" || name == "XDG_DATA_HOME" || name == "XDG_CONFIG_HOME" || name == "XDG_RUNTIME_DIR" ||
        name == "DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS") {
      continue;
    }
    env_text.push_back(entry);
  }
  env_text.push_back("HOME=" + folder_ + "/home");
  env_text.push_back("XDG_DATA_HOME=" + folder_ + "/home/.local/share");
  env_text.push_back("XDG_CONFIG_HOME=" + folder_ + "/home/.config");
  env_text.push_back("XDG_RUNTIME_DIR=" + folder_ + "/run");
  env_text.push_back("DISPLAY=" + display_);
  env_text.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_);
  // The arrays point into the strings of env_text and args_copy, so neither vector may change from
  // here until the exec.
  std::vector<char*> envp, argv;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_copy = args;
  for (std::string& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string log = folder_ + "/" + args[0] + ".log";

  int in[2];
  if (::pipe(in) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  // Closing the write end afterwards gives the child end-of-file, also when there is no text to
  // send.
  if (!stdin_text.empty()) (void)!::write(in[1], stdin_text.data(), stdin_text.size());
  ::close(in[1]);
  return pid;
}

}  // namespace qv::test
