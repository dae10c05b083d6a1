#pragma once
// The stand-ins' shared X11 connection: one per process, opened on first use from $DISPLAY and
// used only under its lock. Its error handler records the errors of our own connections for
// the calling thread and hands every other connection's errors to the handler it replaced, so
// GTK's or Tk's handler keeps working and no X error of ours ends the process. When GTK or Tk
// install their handler later, ours is put back in front at the next use.
#include <X11/Xlib.h>

#include <mutex>
#include <string>

namespace qv::win::x11 {

// Holds the layer lock for its lifetime. display() is null when no X server answers.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Display* display() const { return display_; }
  Window root() const;
  Atom atom(const char* name) const;
  // Waits for the server to process everything sent so far; true when no X error came back
  // since this session (or the last sync) began and the link still holds.
  bool sync();

 private:
  std::unique_lock<std::mutex> lock_;
  Display* display_ = nullptr;
};

// Puts our error handler in front (again) and counts `display` as one of ours, whose errors
// are recorded instead of reported. Each connection of the layer registers itself.
void adopt_connection(Display* display);
void release_connection(Display* display);
// True once the link of one of our connections broke (the server dropped it): Xlib only answers
// neutrally on it from then on, so its owner closes it and opens another.
bool connection_lost(Display* display);
// The error code of the last X error on one of our connections on this thread (0: none), reset.
int take_thread_error();

// Points the layer at another display for a scope (tests of a private server); the shared
// connection is closed and reopened on the new display, and again on the old one afterwards.
class ScopedDisplayName {
 public:
  explicit ScopedDisplayName(const std::string& name);
  ~ScopedDisplayName();
  ScopedDisplayName(const ScopedDisplayName&) = delete;
  ScopedDisplayName& operator=(const ScopedDisplayName&) = delete;

 private:
  std::string previous_;
  bool had_previous_;
};

}  // namespace qv::win::x11
