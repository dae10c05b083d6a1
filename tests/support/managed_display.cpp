/*
 * Starts Xvfb, learns through a pipe which display number it picked, then starts openbox there and
 * polls the root window until _NET_WORKAREA appears. Teardown runs in reverse, the manager before
 * its server.
 */
#include "support/managed_display.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/fake_x11_client.h"

namespace qv::test {

namespace {

bool root_has(Display* d, Atom name) {
  int n = 0;
  Atom* props = XListProperties(d, DefaultRootWindow(d), &n);
  bool found = false;
  for (int i = 0; i < n; ++i) found = found || props[i] == name;
  if (props) XFree(props);
  return found;
}

}  // namespace

ManagedDisplay::ManagedDisplay() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  xvfb_ =
      spawn_program({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
  ::close(fds[1]);
  // With the parent's write end closed, a server that exits early ends the read at once instead of
  // using up the 10 s poll; "99\n" gives ":99".
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(fds[0]);
  if (number.empty()) {
    // A throwing constructor skips the destructor, so children already started must be stopped
    // here.
    stop();
    throw std::runtime_error("Xvfb did not report a display");
  }
  name_ = ":" + number;
  openbox_ = spawn_program({"openbox", "--sm-disable"}, name_);
  Display* d = XOpenDisplay(name_.c_str());
  if (!d) {
    stop();
    throw std::runtime_error("cannot open " + name_);
  }
  // openbox announces itself early in its start; its work area comes once it manages windows.
  const Atom workarea = XInternAtom(d, "_NET_WORKAREA", False);
  bool managed = false;
  // At most 500 waits of 10 ms, about 5 s.
  for (int i = 0; i < 500 && !managed; ++i) {
    managed = root_has(d, workarea);
    if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(d);
  if (!managed) {
    stop();
    throw std::runtime_error("openbox did not start");
  }
}

ManagedDisplay::~ManagedDisplay() { stop(); }

void ManagedDisplay::stop() {
  for (pid_t* pid : {&openbox_, &xvfb_}) {
    // kill() with -1 or 0 would signal many processes, so unstarted or already reaped children are
    // skipped.
    if (*pid <= 0) continue;
    ::kill(*pid, SIGTERM);
    ::waitpid(*pid, nullptr, 0);
    *pid = -1;
  }
}

}  // namespace qv::test
