#pragma once
// Daemon threads: detached, with a shared state block so callers can ask "is it alive" and
// "wait up to N s". The body's exceptions are caught at its top and written to stderr.
// Linux cuts thread names to 15 bytes; the full name is kept in a registry tests read.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class DaemonHandle {
 public:
  DaemonHandle() = default;
  bool alive() const;
  // True when the thread has finished within `seconds` (or had already).
  bool wait_for(double seconds) const;
  const std::string& name() const;
  // True when called on this daemon's own thread.
  bool is_current_thread() const;
  bool valid() const { return state_ != nullptr; }

  struct State;
  explicit DaemonHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};

DaemonHandle spawn_daemon(const std::string& name, std::function<void()> fn);

// Full names of the daemon threads now running (for tests).
std::vector<std::string> running_daemon_names();
// The full registered name of the calling thread, or "" when it is not a daemon.
std::string current_daemon_name();

}  // namespace qv
