#pragma once
// A fake X client program for window tests: a separate process with one top-level window of a
// given title and _NET_WM_PID, mapped (and taking the input focus) or iconic, that records the
// client messages, keys and typed text it receives. The program is this test binary itself, started again (or a
// copy of it under another name, to stand for a game's executable).
// Also: reading the CLIPBOARD selection and taking it over, as another client would.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::test {

struct FakeX11ClientOptions {
  std::string display;           // "" means $DISPLAY
  std::string title = "QV Parlivo";
  bool iconic = false;           // start iconic (no manager: unmapped, WM_STATE Iconic)
  bool take_focus = true;        // once mapped, set the input focus to the window
  bool set_net_wm_name = true;   // false: WM_NAME only
  std::optional<long> net_wm_pid;  // default: the fake's own pid; a negative value: no _NET_WM_PID
  std::string exe_name;          // "" runs this binary; else a copy of it under this name
  std::string argv0;             // "" means the program's path
  // Where the window asks to be (as a game would place itself) and how big.
  int x = 20;
  int y = 20;
  int width = 200;
  int height = 120;
};

class FakeX11Client {
 public:
  explicit FakeX11Client(const FakeX11ClientOptions& options);
  ~FakeX11Client();
  FakeX11Client(const FakeX11Client&) = delete;
  FakeX11Client& operator=(const FakeX11Client&) = delete;

  unsigned long window() const { return window_; }
  pid_t pid() const { return pid_; }
  // The path of the executable that runs (the copy when exe_name was given).
  const std::string& program() const { return program_; }
  // "<message type> <l0> <l1> <l2>" for each ClientMessage received so far.
  std::vector<std::string> client_messages() const;
  // "KeyPress <keycode>" and "ButtonPress <button> <x> <y>" (window coordinates) for each key or
  // button press the window received so far: what reached the "game".
  std::vector<std::string> input_events() const;
  // "down <keysym>" and "up <keysym>" (the unshifted keysym's name, as XKeysymToString spells
  // it: "y", "Return") for each key the window received so far, in order.
  std::vector<std::string> key_strokes() const;
  // When the window received each of them: CLOCK_MONOTONIC seconds (the same clock in every
  // process), in the same order.
  std::vector<double> key_stroke_times() const;
  // The characters those presses typed (UTF-8), as a text field of the game reads them.
  std::string typed_text() const;
  void stop();

 private:
  pid_t pid_ = -1;
  unsigned long window_ = 0;
  std::string program_;
  std::string work_dir_;
  std::string record_path_;
  std::string input_path_;
  std::string keys_path_;
  std::string text_path_;
};

// Waits (at most 5 s) until `fake`'s window holds the input focus on `display` ("" means
// $DISPLAY); true once it does.
bool wait_until_focused(const FakeX11Client& fake, const std::string& display = "");

// The UTF8_STRING content of CLIPBOARD as another client reads it; nullopt when no owner answers.
std::optional<std::string> read_clipboard(const std::string& display = "", const std::string& target = "UTF8_STRING");
// The targets the owner offers (atom names).
std::vector<std::string> clipboard_targets(const std::string& display = "");

// Another client that takes the CLIPBOARD over, as `xclip -i` does, and holds it while alive.
class ClipboardThief {
 public:
  explicit ClipboardThief(const std::string& display = "");
  ~ClipboardThief();
  ClipboardThief(const ClipboardThief&) = delete;
  ClipboardThief& operator=(const ClipboardThief&) = delete;

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

// Runs `argv` with DISPLAY set; answers its pid (for servers and managers tests start themselves).
pid_t spawn_program(const std::vector<std::string>& argv, const std::string& display = "");

}  // namespace qv::test
