// Host program: sets up the desktop client and runs it until its window has closed (or a
// SIGTERM, SIGINT or SIGHUP closes it). A start that fails ends with one sentence on stderr,
// and in a window where a display answers, that names what failed and the way out; the
// technical detail goes to the runtime log.
#include <X11/Xlib.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "main_shell/launch.h"
#include "main_shell/start_errors.h"
#include "main_shell/start_run.h"
#include "main_shell/start_windows.h"

namespace {

// Daemon threads may still run when the window has closed: end without static destructors.
[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

[[noreturn]] void fail(const std::string& sentence) {
  std::fprintf(stderr, "qv_parlivo: %s\n", sentence.c_str());
  finish(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Several threads talk to the X server (overlay, hotkeys, input); Xlib must know first.
  XInitThreads();
  namespace ms = qv::main_shell;
  const std::string data_dir = ms::default_data_folder();
  int code = 1;
  // Lives until _exit: a daemon thread's late keyring wait may still reach it.
  std::unique_ptr<ms::StartWindows> windows;
  try {
    // Without a display there is nowhere to show a window: stderr only.
    if (auto problem = ms::check_display()) fail(*problem);
    // A user who started the client from a launcher sees what stops the start.
    windows = ms::make_tk_start_windows();
    if (auto problem = ms::check_data_folder(data_dir)) finish(ms::report_start_failure(*problem, windows.get()));
    ms::route_keyring_notices(data_dir, windows.get());
    ms::main_shell_setup();
    code = ms::run_client(argc > 1 ? argv[1] : "", data_dir, ms::default_launch_deps(), windows.get());
  } catch (const std::exception& e) {
    ms::log_start_failure(e, data_dir);
    finish(ms::report_start_failure(ms::describe_start_failure(e, data_dir), windows.get()));
  } catch (...) {
    finish(ms::report_start_failure("the client stopped on an unknown error.", windows.get()));
  }
  if (code != 0) finish(code);
  if (const int signum = ms::closing_signal()) {
    std::fprintf(stderr, "qv_parlivo: closed on %s\n", sigabbrev_np(signum));
  }
  finish(0);
}
