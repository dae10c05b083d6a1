#pragma once
// The small windows the host program shows around the start, for a user who started the client
// from a launcher and has no terminal: the wait for the system keyring, a start that failed, the
// choice offered for a damaged device identity. Each window names the client in its title.
#include <memory>
#include <string>

namespace qv::main_shell {

class StartWindows {
 public:
  virtual ~StartWindows() = default;
  // Shows `text` in a window of its own until keyring_wait_over(); returns at once. Any thread.
  virtual void keyring_wait_began(const std::string& text) = 0;
  // Closes that window (nothing when none is open); returns once it is gone.
  virtual void keyring_wait_over() = 0;
  // Shows the sentence with a close button; returns when the user has closed it.
  virtual void show_failure(const std::string& sentence) = 0;
  // Asks whether to make a new device identity; true only for that button, false for quit or a
  // closed window.
  virtual bool offer_new_identity(const std::string& text) = 0;
};

// Tk windows on the display of $DISPLAY, each on an interpreter of its own.
std::unique_ptr<StartWindows> make_tk_start_windows();

}  // namespace qv::main_shell
