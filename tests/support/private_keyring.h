#pragma once
// A session bus and a gnome-keyring of one test's own, in a folder of its own, never the run's
// shared keyring: the keyring can be started unlocked (made with a password on its first start)
// and started again locked, as after a new login without a login keyring that unlocks it. The
// bus starts the keyring's prompter on `display`.
#include <sys/types.h>

#include <string>
#include <vector>

namespace qv::test {

class PrivateKeyring {
 public:
  // Throws std::runtime_error when the bus does not come up.
  PrivateKeyring(const std::string& folder, const std::string& display);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Starts the keyring daemon, unlocked with `password` (empty: locked); stops a running one
  // first. Throws when it does not answer on the bus.
  void start(const std::string& password);
  void stop_keyring();

  // "NAME=value" entries that put a client on this bus, with its data home in the folder.
  std::vector<std::string> env() const;
  const std::string& bus_address() const { return bus_; }

 private:
  pid_t spawn(const std::vector<std::string>& args, const std::string& stdin_text);
  std::string folder_;
  std::string display_;
  std::string bus_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

}  // namespace qv::test
