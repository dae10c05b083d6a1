#pragma once
// What the host program tells a user whose client cannot start: one sentence that names the
// thing that failed and the way out. The technical detail (error types, library texts) goes to
// the runtime log only; outside text in a sentence is cut and escaped to printable characters.
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::main_shell {

// The device identity step of the bridge's construction failed; the original error is nested.
// `file_existed`: there was a file (damaged or sealed with a key we no longer have), else a new
// identity could not be made (its key could not be kept).
class DeviceIdentityStartError : public std::runtime_error {
 public:
  DeviceIdentityStartError(std::string path, bool file_existed, const std::string& text)
      : std::runtime_error(text), path_(std::move(path)), file_existed_(file_existed) {}
  const std::string& path() const { return path_; }
  bool file_existed() const { return file_existed_; }

 private:
  std::string path_;
  bool file_existed_;
};

// Outside text made safe for a terminal line: at most `max_chars` code points, control
// characters and bytes that are not UTF-8 written as \xNN.
std::string printable_excerpt(std::string_view text, size_t max_chars = 160);

// Checks made before the client starts, each answering the user's sentence when it fails:
// an X display that answers, and a data folder that can be created and written.
std::optional<std::string> check_display();
std::optional<std::string> check_data_folder(const std::string& dir);

// The sentence for an error that ended the start; `data_dir` is where the log is.
std::string describe_start_failure(const std::exception& error, const std::string& data_dir);

// The device identity file when `error` says it is damaged (unreadable, not JSON, an entry missing
// or of the wrong kind), not merely sealed with a key that is not at hand.
std::optional<std::string> damaged_identity_file(const std::exception& error);
// What the damaged-identity dialog asks: the file, what is wrong, and what each choice does.
std::string new_identity_question(const std::exception& error);

// Appends the error's type and text (redacted) to the runtime log in `data_dir`; never fails.
void log_start_failure(const std::exception& error, const std::string& data_dir);

class StartWindows;
// Sends the key store's notices (waiting on the system keyring, a refused keyring) to stderr and
// to the runtime log in `data_dir`, and shows a keyring wait in `windows` when given.
void route_keyring_notices(const std::string& data_dir, StartWindows* windows = nullptr);

// The signal (SIGTERM, SIGINT, SIGHUP) that closed the window, or 0.
int closing_signal();

// The data folder the client uses when none is given.
std::string default_data_folder();

}  // namespace qv::main_shell
